#!/usr/bin/env bash
# Release archives in build/dist, one per platform:
#
#   pelorin-VERSION-macos-x86_64.tar.gz     pelorin-VERSION-macos-arm64.tar.gz
#   pelorin-VERSION-macos-universal.tar.gz  (each program holds both)
#   pelorin-VERSION-linux-x86_64.tar.gz     (this machine's architecture)
#
# and SHA256SUMS beside them. Each archive holds one directory named like the
# archive, with README.md and LICENSE at its top and, below, what
# `cmake --install --prefix /usr/local` puts there: the programs, the man
# pages, the example configuration and the launchd plist (macOS) or the
# systemd unit and its low-port drop-in (Linux), whose paths name /usr/local.
# The version is the project's (CMake's project VERSION).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/macos/common.sh

start=$SECONDS
bash scripts/macos/build.sh

dist=build/dist
linux_build=$dist/linux-build
echo "=== Linux build in $linux_build ($((SECONDS - start)) s)"
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON \
  -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_FUZZ=OFF >/dev/null
cmake --build "$linux_build" -j "${JOBS:-2}" --target pelorin pelorin-ask pelorin-check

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
rm -rf "$stage" "$dist"/pelorin-*.tar.gz "$dist/SHA256SUMS"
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

# Packs the staged directory NAME and lists the archive; fails when one of
# the given paths (relative to NAME) is missing from it.
pack() {
  local name=$1
  shift
  local archive=$dist/$name.tar.gz
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
      --mode='u+rwX,go+rX,go-w' -C "$stage" -cf - "$name" | gzip -9n >"$archive"
  local listing
  listing=$(tar -tzvf "$archive")
  echo "--- $archive ($(stat -c %s "$archive") bytes)"
  echo "$listing"
  local path missing=()
  for path in README.md LICENSE sbin/pelorin bin/pelorin-ask bin/pelorin-check \
              share/man/man8/pelorin.8 share/man/man5/pelorin.yaml.5 share/man/man1/pelorin-ask.1 share/man/man1/pelorin-check.1 \
              share/doc/pelorin/examples/config.yaml "$@"; do
    grep -q " $name/$path\$" <<<"$listing" || missing+=("$path")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "$archive lacks: ${missing[*]}" >&2
    exit 1
  fi
}

macos_files=(share/pelorin/org.pelorin.pelorin.plist)
linux_files=(lib/systemd/system/pelorin.service share/doc/pelorin/examples/low-port.conf)

echo "=== archives ($((SECONDS - start)) s)"
for target in "${MACOS_TARGETS[@]}"; do
  arch=$(macos_arch "$target")
  name=pelorin-$version-macos-$arch
  stage_install "build/macos-$arch" "$name"
  for program in sbin/pelorin bin/pelorin-ask bin/pelorin-check; do
    bash scripts/macos/check-binary.sh "$stage/$name/$program" "$arch" >/dev/null
  done
  pack "$name" "${macos_files[@]}"
done

name=pelorin-$version-linux-$linux_arch
stage_install "$linux_build" "$name" --strip
pack "$name" "${linux_files[@]}"

# The universal archive is the arm64 one with each program replaced by one
# file holding both architectures.
name=pelorin-$version-macos-universal
cp -a "$stage/pelorin-$version-macos-arm64" "$stage/$name"
for program in sbin/pelorin bin/pelorin-ask bin/pelorin-check; do
  "$lipo" -create "$stage/pelorin-$version-macos-x86_64/$program" \
          "$stage/pelorin-$version-macos-arm64/$program" -output "$stage/$name/$program"
  "$lipo" -info "$stage/$name/$program"
  bash scripts/macos/check-binary.sh "$stage/$name/$program" x86_64 arm64
done
pack "$name" "${macos_files[@]}"

(cd "$dist" && sha256sum pelorin-"$version"-*.tar.gz >SHA256SUMS)
echo "=== $dist ($((SECONDS - start)) s)"
cat "$dist/SHA256SUMS"
