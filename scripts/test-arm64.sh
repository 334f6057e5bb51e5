#!/usr/bin/env bash
# Cross-compiles everything for 64-bit Arm and runs the unit and end-to-end
# tests under qemu user-mode emulation. The end-to-end tests start the arm64
# pelorin themselves, which needs the kernel to hand arm64 programs to qemu
# (binfmt_misc); where that cannot be set up only the unit tests run.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
# The set-up step adds the arm64 architecture and registers qemu with
# binfmt_misc where needed; this script only uses what is there.
bash scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user-static \
  libyaml-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64
echo "arm64 toolchain ready after $(( $(date +%s) - start ))s"

BUILD=build/arm64
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON
cmake --build "$BUILD" -j "${JOBS:-2}"
header=$(aarch64-linux-gnu-readelf -h "$BUILD/pelorin")
grep -q 'Machine: *AArch64' <<<"$header" || { echo "pelorin is not an arm64 program" >&2; exit 1; }

# Child processes (the responder under test) are arm64 too: the kernel
# must hand arm64 programs to qemu (registered by install-deps.sh).
binfmt=/proc/sys/fs/binfmt_misc

cd "$BUILD"
if [ -e "$binfmt/qemu-aarch64" ]; then
  # Emulation makes everything slower; each test gets its own process.
  ctest --output-on-failure -j "${JOBS:-2}" --timeout 600
else
  echo "binfmt_misc is not available: running the unit tests only" >&2
  qemu-aarch64-static tests/unit_tests
fi
