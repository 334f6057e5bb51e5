#!/usr/bin/env bash
# Cross-compiles everything for 64-bit Arm and runs the whole test suite
# under qemu user-mode emulation. The emulator is named, never registered:
# the toolchain file sets CMAKE_CROSSCOMPILING_EMULATOR, ctest puts it in
# front of the test programs, and the tests put it in front of the programs
# they start themselves (pelorin, pelorin-check, pelorin-ask, the load
# tools), so the host kernel's binfmt_misc is neither needed nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
bash scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user-static \
  libyaml-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64
echo "arm64 toolchain ready after $(( $(date +%s) - start ))s"

BUILD=build/arm64
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON
cmake --build "$BUILD" -j "${JOBS:-2}"
header=$(aarch64-linux-gnu-readelf -h "$BUILD/pelorin")
grep -q 'Machine: *AArch64' <<<"$header" || { echo "pelorin is not an arm64 program" >&2; exit 1; }

# Emulation makes everything slower; each test gets its own process.
bash scripts/run-ctest.sh "$BUILD" -j "${JOBS:-2}" --timeout 600
