#!/usr/bin/env bash
# Cross-compiles pelorin, pelorin-ask, pelorin-check and libpelorin for
# macOS on x86-64 and on 64-bit Arm (Release, warnings as errors) and checks
# each: see check-binary.sh and check-library.sh. Zig, libyaml and Zig's
# build of libc++ are kept in the cache (PELORIN_CACHE, by default build/cache); the first run compiles
# libc++ for each target and takes minutes, later runs reuse it.
#
# The builds are build/macos-x86_64 and build/macos-arm64.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/macos/common.sh

start=$SECONDS
packages=(llvm lld openssl ca-certificates debian-archive-keyring)
# Node.js from elsewhere may bring its own npm, which Debian's npm conflicts with.
command -v npm >/dev/null || packages+=(npm)
bash scripts/install-deps.sh "${packages[@]}"
bash scripts/macos/install-zig.sh
bash scripts/macos/install-libyaml.sh

for target in "${MACOS_TARGETS[@]}"; do
  arch=$(macos_arch "$target")
  build=build/macos-$arch
  echo "=== $target in $build ($((SECONDS - start)) s)"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/zig-macos.cmake" \
    -DPELORIN_MACOS_TARGET="$target" \
    -DPELORIN_MACOS_TOOLS="$(macos_toolchain_dir "$target")" \
    -DPELORIN_MACOS_PREFIX="$(macos_libyaml_prefix "$target")" \
    -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON \
    -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_FUZZ=OFF
  cmake --build "$build" -j "${JOBS:-2}" --target pelorin pelorin-ask pelorin-check pelorin_lib
done

echo "=== checks ($((SECONDS - start)) s)"
for target in "${MACOS_TARGETS[@]}"; do
  arch=$(macos_arch "$target")
  for program in pelorin client/pelorin-ask pelorin-check; do
    bash scripts/macos/check-binary.sh "build/macos-$arch/$program" "$arch"
  done
  bash scripts/macos/check-library.sh "build/macos-$arch/lib/libpelorin.1.dylib" "$arch" \
    packaging/debian/libpelorin1.symbols
done
echo "=== macOS builds checked in $((SECONDS - start)) s"
