#!/usr/bin/env bash
# Builds the Debian packages of pelorin, split as Debian splits a library:
#
#   pelorin          the responder, pelorin-ask and pelorin-check
#   libpelorin1      the shared library libpelorin.so.1
#   libpelorin-dev   header, libpelorin.so link, static library, pelorin.pc, man 3
#   python3-pelorin  the Python 3 module (python/pelorin), when the tree has it
#
# A Release build with Debian's build flags, installed with the prefix /usr
# one CMake component at a time into a staging directory per package, laid
# out as Debian policy asks (man pages and changelogs compressed with
# gzip -9n, a copyright file and changelogs in every package, md5sums, the
# maintainer scripts, the library's symbols, shlibs and ldconfig trigger),
# and packed with dpkg-deb. Files are owned by root whoever builds them, and
# two builds of the same commit give the same packages (SOURCE_DATE_EPOCH,
# from the last commit), wherever the tree and the build directory are.
#
#   bash packaging/build-package.sh [BUILD_DIR]     (default: build/package)
#
# The last lines printed are the paths of the .deb files, one a line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/package}"
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs="${JOBS:-2}"
debian=$root/packaging/debian
umask 022
for tool in dpkg-deb dpkg-buildflags dpkg-shlibdeps dpkg-gensymbols dpkg-architecture; do
    command -v "$tool" >/dev/null || { echo "build-package.sh: $tool is missing (apt-get install dpkg-dev)" >&2; exit 1; }
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Hardened as Debian builds its packages: fortified functions, stack
# protector, read-only relocations bound at start, for the programs and the
# shared library alike.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
# Neither the source nor the build directory's path ends up in the programs
# (through the build id), so any checkout and build directory give the same.
prefix_maps="-ffile-prefix-map=$root=. -ffile-prefix-map=$build=build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) $prefix_maps" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DPELORIN_INSTALL_CONFIG=ON -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_FUZZ=OFF >&2
cmake --build "$build" -j "$jobs" >&2

upstream=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version=$upstream-1
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
maintainer=$(sed -n 's/^Maintainer: //p' "$debian/control")
stage=$build/stage
rm -rf "$stage" "$build"/*.deb
packages=(pelorin libpelorin1 libpelorin-dev)
python_module=$root/python/pelorin
[ ! -d "$python_module" ] || packages+=(python3-pelorin)

# The stanza of PACKAGE in debian/control (the first one: the source's).
stanza() { awk -v p="$1" 'BEGIN { RS = ""; FS = "\n" } p == "" || $1 == "Package: " p { print; exit }' "$debian/control"; }
field() { sed -n "s/^$2: //p" <<<"$1"; }  # STANZA FIELD (one-line fields)

# --- what each package holds -------------------------------------------------

install_component() {  # PACKAGE COMPONENT
    DESTDIR="$stage/$1" cmake --install "$build" --strip --component "$2" >&2
}
install_component pelorin Unspecified
install_component libpelorin1 library
install_component libpelorin-dev development
# What dh_strip drops as well: the compiler's version notes; and the
# static library's debugging sections, with deterministic archive headers.
find "$stage/pelorin/usr/bin" "$stage/pelorin/usr/sbin" -type f -exec strip --remove-section=.comment --remove-section=.note {} +
libdir=usr/lib/$multiarch
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/libpelorin1/$libdir"/libpelorin.so.1.*
strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives \
    "$stage/libpelorin-dev/$libdir/libpelorin.a"
# The split must be the one above: the run-time package holds the library
# and its SONAME link only, the development package no shared object.
runtime=$(cd "$stage/libpelorin1" && find . ! -type d | LC_ALL=C sort | tr '\n' ' ')
[[ $runtime =~ ^\./$libdir/libpelorin\.so\.1\ \./$libdir/libpelorin\.so\.1\.[0-9.]+\ $ ]] ||
    { echo "build-package.sh: libpelorin1 would hold: $runtime" >&2; exit 1; }
[ "$(readlink "$stage/libpelorin-dev/$libdir/libpelorin.so")" = libpelorin.so.1 ] ||
    { echo "build-package.sh: libpelorin-dev has no link libpelorin.so -> libpelorin.so.1" >&2; exit 1; }

if [ -d "$python_module" ]; then
    # The module's files as they are in the tree, whatever they are; no
    # compiled ones (postinst compiles them).
    dest=$stage/python3-pelorin/usr/lib/python3/dist-packages/pelorin
    while IFS= read -r -d '' f; do
        install -D -m 644 "$python_module/$f" "$dest/$f"
    done < <(cd "$python_module" && find . -type f ! -name '*.py[co]' ! -path '*/__pycache__/*' -printf '%P\0')
    [ -f "$dest/__init__.py" ] || { echo "build-package.sh: $python_module has no __init__.py" >&2; exit 1; }
fi

# The examples of the library, for each language, when the tree has them.
copy_examples() {  # PACKAGE DIR PATTERN
    # shellcheck disable=SC2206  # PATTERN is a glob
    local files=("$root/examples/$2"/$3)
    [ -f "${files[0]}" ] || return 0
    install -d "$stage/$1/usr/share/doc/$1/examples"
    install -m 644 "${files[@]}" "$stage/$1/usr/share/doc/$1/examples/"
}
copy_examples libpelorin-dev c '*.c'
[ ! -d "$python_module" ] || copy_examples python3-pelorin python '*.py'

for p in "${packages[@]}"; do
    doc=$stage/$p/usr/share/doc/$p
    mkdir -p "$doc"
    [ ! -d "$stage/$p/usr/share/man" ] || find "$stage/$p/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
    install -m 644 "$debian/copyright" "$doc/copyright"
    sed "s/@MAINTAINER@/$maintainer/" "$debian/changelog" | gzip -9n >"$doc/changelog.Debian.gz"
    gzip -9n <"$root/CHANGELOG.md" >"$doc/changelog.gz"
    chmod 644 "$doc"/*.gz
done

# --- control files -----------------------------------------------------------

# dpkg-shlibdeps and dpkg-gensymbols want to run beside a debian/control
# (and a changelog) naming the packages, each staged as debian/PACKAGE.
tools=$build/debian-tools
rm -rf "$tools"
mkdir -p "$tools/debian"
{
    stanza ""
    for p in "${packages[@]}"; do printf '\nPackage: %s\nArchitecture: %s\n' "$p" "$(field "$(stanza "$p")" Architecture)"; done
} >"$tools/debian/control"
sed "s/@MAINTAINER@/$maintainer/" "$debian/changelog" >"$tools/debian/changelog"
for p in "${packages[@]}"; do ln -s "$stage/$p" "$tools/debian/$p"; done

# The library's exports must be exactly those of the symbols file (-c4: any
# new or lost symbol fails); the file goes into the package as it is.
lib_control=$stage/libpelorin1/DEBIAN
mkdir -p "$lib_control"
(cd "$tools" && dpkg-gensymbols -plibpelorin1 -P"$stage/libpelorin1" -v"$version" -c4 \
    -I"$debian/libpelorin1.symbols" -O"$tools/symbols.generated" >&2) ||
    { echo "build-package.sh: libpelorin.so.1's symbols differ from packaging/debian/libpelorin1.symbols" >&2; exit 1; }
install -m 644 "$debian/libpelorin1.symbols" "$lib_control/symbols"
# shlibs too, for tools that read no symbols file: the version of the newest
# symbol, as the symbols file gives it.
newest=$(sed -n 's/^ [^ ]* \([^ ]*\)$/\1/p' "$debian/libpelorin1.symbols" | sort -V | tail -n1)
echo "libpelorin 1 libpelorin1 (>= $newest)" >"$lib_control/shlibs"
install -m 644 "$debian/libpelorin1.triggers" "$lib_control/triggers"
chmod 644 "$lib_control/shlibs"

# The libraries that the ELF files of PACKAGE link, as package names with
# versions; libpelorin from the package built here, by its symbols file.
shlibs_depends() {  # PACKAGE
    local files=() f
    while IFS= read -r -d '' f; do
        [ "$(head -c4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && files+=("$f")
    done < <(find "$stage/$1" -path "$stage/$1/DEBIAN" -prune -o -type f ! -name '*.a' -print0)
    [ ${#files[@]} -gt 0 ] || return 0
    (cd "$tools" && dpkg-shlibdeps -O -p"$1" -S"$stage/libpelorin1" -l"$stage/libpelorin1/$libdir" "${files[@]}") |
        sed -n "s/^$1:Depends=//p"
}

# shellcheck disable=SC2016  # ${...} below are debian/control's substitutions
# DEBIAN/control of PACKAGE: its stanza of debian/control with the source's
# fields, the version, the installed size and the substitutions filled in.
write_control() {  # PACKAGE
    local p=$1 source own deb_arch depends section size multi
    source=$(stanza "")
    own=$(stanza "$p")
    deb_arch=$(field "$own" Architecture)
    [ "$deb_arch" = all ] || deb_arch=$arch
    depends=$(field "$own" Depends)
    if [[ $depends == *'${shlibs:Depends}'* ]]; then
        local shlibs
        shlibs=$(shlibs_depends "$p")
        [ -n "$shlibs" ] || { echo "build-package.sh: dpkg-shlibdeps found no dependencies of $p" >&2; exit 1; }
        depends=${depends//'${shlibs:Depends}'/$shlibs}
    fi
    depends=${depends//'${binary:Version}'/$version}
    depends=${depends//'${source:Upstream-Version}'/$upstream}
    section=$(field "$own" Section)
    [ -n "$section" ] || section=$(field "$source" Section)
    multi=$(field "$own" Multi-Arch)
    size=$(du -s -k --apparent-size "$stage/$p" --exclude=DEBIAN | cut -f1)
    {
        echo "Package: $p"
        [ "$p" = pelorin ] || echo "Source: pelorin"
        echo "Version: $version"
        echo "Architecture: $deb_arch"
        [ -z "$multi" ] || echo "Multi-Arch: $multi"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $size"
        echo "Depends: $depends"
        echo "Section: $section"
        echo "Priority: $(field "$source" Priority)"
        sed -n '/^Description: /,$p' <<<"$own"
    } >"$stage/$p/DEBIAN/control"
    echo "$deb_arch"
}

debs=()
for p in "${packages[@]}"; do
    control=$stage/$p/DEBIAN
    mkdir -p "$control"
    [ ! -f "$debian/$p.conffiles" ] || install -m 644 "$debian/$p.conffiles" "$control/conffiles"
    for script in postinst prerm postrm; do
        [ ! -f "$debian/$p.$script" ] || install -m 755 "$debian/$p.$script" "$control/$script"
    done
    (cd "$stage/$p" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' |
        LC_ALL=C sort -z | xargs -0 -r md5sum) >"$control/md5sums"
    chmod 644 "$control/md5sums"
    deb_arch=$(write_control "$p")
    deb=$build/${p}_${version}_$deb_arch.deb
    dpkg-deb --root-owner-group -Zxz --build "$stage/$p" "$deb" >&2
    debs+=("$deb")
done
printf '%s\n' "${debs[@]}"
