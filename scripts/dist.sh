#!/usr/bin/env bash
# Release archives in build/dist, one per platform:
#
#   pelorin-VERSION-macos-x86_64.tar.gz     pelorin-VERSION-macos-arm64.tar.gz
#   pelorin-VERSION-macos-universal.tar.gz  (each program holds both)
#   pelorin-VERSION-linux-x86_64.tar.gz     (this machine's architecture)
#   pelorin-VERSION-windows-x86_64.zip      (the client side: pelorin-ask.exe
#                                            and pelorin.dll with its libraries)
#   pelorin-VERSION.tar.gz                  (the source: git archive of HEAD)
#
# and SHA256SUMS beside them, and pelorin.rb: the Homebrew formula of
# packaging/homebrew with the url DIST_URL/pelorin-VERSION.tar.gz (DIST_URL
# defaults to file://BUILD/dist, for trying it here) and the sha256 of the
# source archive. Each program archive holds one directory named like the
# archive, with README.md, LICENSE and INSTALL (what it needs and how to
# install it) at its top and, below, what
# `cmake --install --prefix /usr/local` puts there: the programs, the man
# pages, the example configuration, libpelorin (the shared library, the
# static one, include/pelorin.h, lib/pkgconfig/pelorin.pc naming /usr/local,
# man 3 pelorin) and the launchd plist (macOS) or the systemd unit and its
# drop-ins (Linux), whose paths name /usr/local.
# The Windows archive holds bin/pelorin-ask.exe and bin/pelorin.dll,
# lib/libpelorin.dll.a (the import library), lib/libpelorin.a, lib/pelorin.def
# (for Microsoft's lib tool), include/pelorin.h, LICENSE.txt and INSTALL.txt;
# a program built against its header and import library with the mingw-w64
# compiler checks that they fit together.
# The version is the project's (CMake's project VERSION).
#
# The source archive holds HEAD, and the programs are built from the working
# tree: with uncommitted changes (untracked files aside) dist stops, unless
# DIST_DIRTY=1, when it goes on and says what the source archive lacks.
#
#   dist.sh --formula ARCHIVE URL OUTPUT   only writes the formula for ARCHIVE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Writes packaging/homebrew/pelorin.rb to OUTPUT with URL and the sha256 of
# ARCHIVE in place of the placeholders, and the comment above them replaced.
write_formula() {
  local archive=$1 url=$2 output=$3 template=$root/packaging/homebrew/pelorin.rb sum
  sum=$(sha256sum "$archive" | cut -d' ' -f1)
  awk -v url="$url" -v sum="$sum" -v name="${archive##*/}" '
    function flush() { printf "%s", comments; comments = "" }
    /^  #/ { comments = comments $0 "\n"; next }
    /^  url "/ {
      comments = ""
      print "  # " name ", written by make dist from packaging/homebrew/pelorin.rb."
      print "  url \"" url "\""; urls++; next
    }
    /^  sha256 "/ { flush(); print "  sha256 \"" sum "\""; sums++; next }
    { flush(); print }
    END { flush(); if (urls != 1 || sums != 1) exit 1 }
  ' "$template" >"$output.tmp" || { echo "$template: no single url and sha256 line to fill in" >&2; exit 1; }
  mv "$output.tmp" "$output"
}

if [ "${1-}" = --formula ]; then
  [ $# -eq 4 ] || { echo "usage: dist.sh --formula ARCHIVE URL OUTPUT" >&2; exit 2; }
  write_formula "$2" "$3" "$4"
  exit 0
fi
cd "$root"

. scripts/macos/common.sh

dist=build/dist
# The source archive needs git and a git checkout; without either, dist
# makes the program archives only and says why (make dist installs git).
source_tree=0 no_source=
if ! command -v git >/dev/null; then
  no_source="git is not installed (Debian package git): no source archive and no Homebrew formula"
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$PWD" ]; then
  source_tree=1
  changes=$(git status --porcelain --untracked-files=no)
  if [ -n "$changes" ]; then
    if [ "${DIST_DIRTY:-0}" != 1 ]; then
      echo "dist: uncommitted changes; the source archive would hold HEAD without them:" >&2
      echo "$changes" >&2
      echo "Commit them, or run with DIST_DIRTY=1 to go on anyway." >&2
      exit 1
    fi
    echo "dist: DIST_DIRTY=1: the programs are built with the uncommitted changes below, the source archive holds HEAD ($(git rev-parse --short HEAD)) without them:" >&2
    echo "$changes" >&2
  fi
else
  no_source="not a git checkout: no source archive and no Homebrew formula"
fi
# Said first and again at the end, below the listings.
[ -z "$no_source" ] || echo "dist: $no_source" >&2

start=$SECONDS
bash scripts/macos/build.sh
bash scripts/windows/build.sh
# The install holds the static library too, which build.sh does not build.
for target in "${MACOS_TARGETS[@]}"; do
  cmake --build "build/macos-$(macos_arch "$target")" -j "${JOBS:-2}" --target pelorin_lib_static
done

linux_build=$dist/linux-build
echo "=== Linux build in $linux_build ($((SECONDS - start)) s)"
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON \
  -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_FUZZ=OFF >/dev/null
cmake --build "$linux_build" -j "${JOBS:-2}" --target pelorin pelorin-ask pelorin-check pelorin_lib pelorin_lib_static

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux_build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $linux_build/CMakeCache.txt" >&2; exit 1; }
case $(uname -m) in
  x86_64) linux_arch=x86_64 ;;
  aarch64) linux_arch=arm64 ;;
  *) linux_arch=$(uname -m) ;;
esac
lipo=$(llvm_tool llvm-lipo)
# Archives with the same contents come out byte for byte the same.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)

stage=$dist/stage
rm -rf "$stage" "$dist"/pelorin-*.tar.gz "$dist"/pelorin-*.zip "$dist/SHA256SUMS" "$dist/pelorin.rb"
mkdir -p "$stage"

# Installs BUILD with the prefix /usr/local into the directory NAME of the
# staging area, with README.md and LICENSE beside the install tree.
stage_install() {
  local build=$1 name=$2
  shift 2
  local root=$stage/$name.root
  DESTDIR="$PWD/$root" cmake --install "$build" --prefix /usr/local "$@" >/dev/null
  local outside
  outside=$(cd "$root" && find . -mindepth 1 -maxdepth 2 ! -path ./usr ! -path ./usr/local)
  [ -z "$outside" ] || { echo "$build installs outside the prefix: $outside" >&2; exit 1; }
  mv "$root/usr/local" "$stage/$name"
  rm -rf "$root"
  cp README.md LICENSE "$stage/$name/"
}

# The INSTALL text of the Linux archive NAME.
linux_install_text() {
  local name=$1
  cat <<EOF
pelorin $version for Linux ($linux_arch)

At run time the programs need the C and C++ runtimes and libyaml 0.2
(libyaml-0.so.2), libpelorin (lib/libpelorin.so.1) the C and C++ runtimes
only. On Debian and Ubuntu:

    sudo apt-get install libyaml-0-2

Install into /usr/local, and run pelorin as a systemd service there (the
unit in lib/systemd/system names /usr/local; it starts pelorin in
/usr/local/etc/pelorin):

    cd $name
    sudo cp -r sbin bin lib include share /usr/local/
    sudo ldconfig
    sudo mkdir -p /usr/local/etc/pelorin
    sudo cp share/doc/pelorin/examples/config.yaml /usr/local/etc/pelorin/
    sudo systemctl daemon-reload && sudo systemctl enable --now pelorin
    journalctl -u pelorin -f

Or try it first without installing, in the directory of config.yaml:

    cd share/doc/pelorin/examples && ../../../../sbin/pelorin

Programs find responders with libpelorin (man 3 pelorin); installed in
/usr/local, build them with

    cc -o find find.c \$(pkg-config --cflags --libs pelorin)

(PKG_CONFIG_PATH=/usr/local/lib/pkgconfig where pkg-config does not look
there), or link lib/libpelorin.a with \$(pkg-config --static --libs pelorin).

README.md says more: the configuration, the service files, pelorin-ask.
EOF
}

# The INSTALL text of the macOS archive NAME for the architectures ARCHS.
macos_install_text() {
  local name=$1 archs=$2
  cat <<EOF
pelorin $version for macOS 11 or later ($archs)

The programs need nothing else: libyaml and the C++ library are built in.

They are not signed by an identified developer, so macOS refuses to start
them once downloaded ("cannot be opened because the developer cannot be
verified"). Clear the quarantine flag the download set, on the unpacked
directory:

    xattr -dr com.apple.quarantine $name

(or on the archive before unpacking it: xattr -d com.apple.quarantine $name.tar.gz).

Install into /usr/local, and run pelorin as a launchd job there:

    cd $name
    for d in sbin bin lib include share; do sudo ditto \$d /usr/local/\$d; done
    sudo mkdir -p /usr/local/etc/pelorin
    sudo cp share/doc/pelorin/examples/config.yaml /usr/local/etc/pelorin/
    sudo cp share/pelorin/org.pelorin.pelorin.plist /Library/LaunchDaemons/
    sudo launchctl bootstrap system /Library/LaunchDaemons/org.pelorin.pelorin.plist

Or try it first without installing, in the directory of config.yaml:

    cd share/doc/pelorin/examples && ../../../../sbin/pelorin

Programs find responders with libpelorin (man 3 pelorin); installed in
/usr/local, build them with

    cc -o find find.c \$(pkg-config --cflags --libs pelorin) -Wl,-rpath,/usr/local/lib

(the dylib's install name is @rpath/libpelorin.1.dylib), or link
lib/libpelorin.a with \$(pkg-config --static --libs pelorin).

README.md says more: the configuration, the launchd job, pelorin-ask.
EOF
}

# The examples include systemd drop-ins, which are no use on macOS.
macos_leave_out=(share/doc/pelorin/examples/low-port.conf share/doc/pelorin/examples/lan-only.conf)

# Packs the staged directory NAME and lists the archive; fails when one of
# the given paths (relative to NAME) is missing from it, or when one of the
# paths in the array named ABSENT is there.
#   pack NAME ABSENT PATH...
pack() {
  local name=$1 absent=$2
  shift 2
  local archive=$dist/$name.tar.gz
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
      --mode='u+rwX,go+rX,go-w' -C "$stage" -cf - "$name" | gzip -9n >"$archive"
  local listing
  listing=$(tar -tzvf "$archive")
  echo "--- $archive ($(stat -c %s "$archive") bytes)"
  echo "$listing"
  local path missing=()
  for path in README.md LICENSE INSTALL sbin/pelorin bin/pelorin-ask bin/pelorin-check \
              share/man/man8/pelorin.8 share/man/man5/pelorin.yaml.5 share/man/man1/pelorin-ask.1 share/man/man1/pelorin-check.1 \
              share/doc/pelorin/examples/config.yaml \
              include/pelorin.h lib/libpelorin.a lib/pkgconfig/pelorin.pc share/man/man3/pelorin.3 "$@"; do
    # (a symbolic link is listed as PATH -> TARGET)
    grep -qE " $name/${path//./\\.}( -> [^ ]+)?\$" <<<"$listing" || missing+=("$path")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "$archive lacks: ${missing[*]}" >&2
    exit 1
  fi
  local -n leave_out=$absent
  for path in "${leave_out[@]}"; do
    if grep -q " $name/$path\$" <<<"$listing"; then
      echo "$archive holds $path, which it should leave out" >&2
      exit 1
    fi
  done
}

macos_files=(share/pelorin/org.pelorin.pelorin.plist lib/libpelorin.1.dylib lib/libpelorin.dylib)
linux_files=(lib/systemd/system/pelorin.service share/doc/pelorin/examples/low-port.conf
             lib/libpelorin.so.1 lib/libpelorin.so)
# pelorin.pc of an archive names the prefix it is meant for.
check_pc() {  # NAME
  local pc=$stage/$1/lib/pkgconfig/pelorin.pc
  grep -qx 'prefix=/usr/local' "$pc" && grep -qx 'libdir=${prefix}/lib' "$pc" && grep -qx 'includedir=${prefix}/include' "$pc" ||
    { echo "$pc does not name /usr/local, /usr/local/lib and /usr/local/include:" >&2; cat "$pc" >&2; exit 1; }
}
# shellcheck disable=SC2034  # read by pack through its name
none=()

echo "=== archives ($((SECONDS - start)) s)"
for target in "${MACOS_TARGETS[@]}"; do
  arch=$(macos_arch "$target")
  name=pelorin-$version-macos-$arch
  stage_install "build/macos-$arch" "$name"
  for program in sbin/pelorin bin/pelorin-ask bin/pelorin-check; do
    bash scripts/macos/check-binary.sh "$stage/$name/$program" "$arch" >/dev/null
  done
  bash scripts/macos/check-library.sh "$stage/$name/lib/libpelorin.1.dylib" "$arch" packaging/debian/libpelorin1.symbols >/dev/null
  check_pc "$name"
  for path in "${macos_leave_out[@]}"; do rm -f "$stage/$name/$path"; done
  macos_install_text "$name" "$arch" >"$stage/$name/INSTALL"
  pack "$name" macos_leave_out "${macos_files[@]}"
done

name=pelorin-$version-linux-$linux_arch
stage_install "$linux_build" "$name" --strip
# INSTALL names the run-time libraries: the programs must need no others.
for program in sbin/pelorin bin/pelorin-ask bin/pelorin-check; do
  others=$(readelf -d "$stage/$name/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
           grep -Ev '^(libyaml-0\.so\.2|libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6)$' || true)
  [ -z "$others" ] || { echo "$program needs libraries INSTALL does not name: $others" >&2; exit 1; }
done
others=$(readelf -d "$stage/$name/lib/libpelorin.so.1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
         grep -Ev '^(libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6)$' || true)
[ -z "$others" ] || { echo "libpelorin.so.1 needs libraries INSTALL does not name: $others" >&2; exit 1; }
check_pc "$name"
linux_install_text "$name" >"$stage/$name/INSTALL"
pack "$name" none "${linux_files[@]}"

# The universal archive is the arm64 one with each program and library
# replaced by one file holding both architectures.
name=pelorin-$version-macos-universal
cp -a "$stage/pelorin-$version-macos-arm64" "$stage/$name"
for program in sbin/pelorin bin/pelorin-ask bin/pelorin-check; do
  "$lipo" -create "$stage/pelorin-$version-macos-x86_64/$program" \
          "$stage/pelorin-$version-macos-arm64/$program" -output "$stage/$name/$program"
  "$lipo" -info "$stage/$name/$program"
  bash scripts/macos/check-binary.sh "$stage/$name/$program" x86_64 arm64
done
# The dylib's file, not the links to it.
dylib=lib/$(readlink "$stage/$name/lib/libpelorin.1.dylib" || echo libpelorin.1.dylib)
for library in "$dylib" lib/libpelorin.a; do
  "$lipo" -create "$stage/pelorin-$version-macos-x86_64/$library" \
          "$stage/pelorin-$version-macos-arm64/$library" -output "$stage/$name/$library"
  "$lipo" -info "$stage/$name/$library"
done
for arch in x86_64 arm64; do
  "$lipo" -thin "$arch" "$stage/$name/lib/libpelorin.1.dylib" -output "$stage/libpelorin-$arch.dylib"
  bash scripts/macos/check-library.sh "$stage/libpelorin-$arch.dylib" "$arch" packaging/debian/libpelorin1.symbols >/dev/null
  rm "$stage/libpelorin-$arch.dylib"
done
macos_install_text "$name" "x86-64 and arm64" >"$stage/$name/INSTALL"
pack "$name" macos_leave_out "${macos_files[@]}"

# The Windows archive: the client side, in a folder named like it.
windows_install_text() {
  cat <<EOF
pelorin $version for Windows 10 or later (x86-64): the client side

bin\pelorin-ask.exe asks the LAN for a service, as pelorin-ask does on Linux
and macOS (the same options, output and exit statuses); bin\pelorin.dll is
libpelorin, for programs that find responders themselves. Both need nothing
that Windows 10 does not have: the compiler's runtime is built in. The
responder, pelorin, runs on Linux and macOS.

    bin\pelorin-ask.exe web
    bin\pelorin-ask.exe --json web 192.168.1.20

The first time it asks, Windows Defender Firewall may ask whether
pelorin-ask may use the network: allow it on private networks, or the
replies to a broadcast do not come in.

Building a program with pelorin.dll (include\pelorin.h says what each call
does): with mingw-w64 (MSYS2, or a cross compiler)

    gcc -o find.exe find.c -Iinclude -Llib -lpelorin

links through the import library lib\libpelorin.dll.a; copy bin\pelorin.dll
beside find.exe, where Windows looks for it first. Statically, without the
DLL:

    gcc -o find.exe find.c -Iinclude lib\libpelorin.a -lstdc++ -lws2_32 -liphlpapi -static

With Microsoft's compiler, make an import library from the .def file:

    lib /def:lib\pelorin.def /machine:x64 /out:pelorin.lib
    cl find.c /Iinclude pelorin.lib

A socket of pelorin_ask_sockets is a SOCKET, to wait on with WSAPoll or
select; the library starts Winsock itself while it needs it.
EOF
}

name=pelorin-$version-windows-x86_64
windows_build=build/windows
mkdir -p "$stage/$name/bin" "$stage/$name/lib" "$stage/$name/include"
x86_64-w64-mingw32-strip -o "$stage/$name/bin/pelorin-ask.exe" "$windows_build/client/pelorin-ask.exe"
x86_64-w64-mingw32-strip -o "$stage/$name/bin/pelorin.dll" "$windows_build/lib/pelorin.dll"
cp "$windows_build/lib/libpelorin.dll.a" "$windows_build/lib/libpelorin.a" lib/pelorin.def "$stage/$name/lib/"
cp include/pelorin.h "$stage/$name/include/"
# Text files with Windows line ends, for Notepad and the like.
sed 's/$/\r/' LICENSE >"$stage/$name/LICENSE.txt"
windows_install_text | sed 's/$/\r/' >"$stage/$name/INSTALL.txt"
bash scripts/windows/check-pe.sh "$stage/$name/bin/pelorin-ask.exe"
bash scripts/windows/check-pe.sh "$stage/$name/bin/pelorin.dll" include/pelorin.h
# A program built against the archive's header and import library.
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -o "$stage/find.exe" tests/windows/find.c \
  -I"$stage/$name/include" -L"$stage/$name/lib" -lpelorin -lws2_32
grep -q 'DLL Name: pelorin.dll' <<<"$(x86_64-w64-mingw32-objdump -p "$stage/find.exe")" ||
  { echo "find.exe built against $name does not import pelorin.dll" >&2; exit 1; }
rm "$stage/find.exe"
archive=$PWD/$dist/$name.zip
find "$stage/$name" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find "$name" -print | LC_ALL=C sort | zip -X -q -9 "$archive" -@)
listing=$(unzip -l "$archive")
echo "--- $archive ($(stat -c %s "$archive") bytes)"
echo "$listing"
for path in bin/pelorin-ask.exe bin/pelorin.dll lib/libpelorin.dll.a lib/libpelorin.a lib/pelorin.def include/pelorin.h \
            LICENSE.txt INSTALL.txt; do
  grep -q " $name/$path\$" <<<"$listing" || { echo "$archive lacks $path" >&2; exit 1; }
done

if [ "$source_tree" -eq 1 ]; then
  source=$dist/pelorin-$version.tar.gz
  git archive --format=tar --prefix="pelorin-$version/" HEAD | gzip -9n >"$source"
  echo "--- $source ($(stat -c %s "$source") bytes, $(git rev-parse --short HEAD))"
  head_version=$(tar -xzOf "$source" "pelorin-$version/CMakeLists.txt" |
                 sed -n 's/^project(pelorin VERSION \([0-9.]*\).*/\1/p')
  [ "$head_version" = "$version" ] || { echo "$source holds version '$head_version', not $version" >&2; exit 1; }
  url=${DIST_URL:-file://$PWD/$dist}
  write_formula "$source" "${url%/}/pelorin-$version.tar.gz" "$dist/pelorin.rb"
  echo "--- $dist/pelorin.rb: url ${url%/}/pelorin-$version.tar.gz"
fi

(cd "$dist" && sha256sum pelorin-"$version"*.tar.gz pelorin-"$version"*.zip >SHA256SUMS)
echo "=== $dist ($((SECONDS - start)) s)"
cat "$dist/SHA256SUMS"
[ -z "$no_source" ] || echo "dist: $no_source" >&2
