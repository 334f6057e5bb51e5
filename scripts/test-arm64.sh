#!/usr/bin/env bash
# Cross-compiles everything for 64-bit Arm and runs the unit and end-to-end
# tests under qemu user-mode emulation. The end-to-end tests start the arm64
# pelorin themselves, which needs the kernel to hand arm64 programs to qemu
# (binfmt_misc); where that cannot be set up only the unit tests run.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
bash scripts/install-deps.sh g++-aarch64-linux-gnu qemu-user-static
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  [ "$(id -u)" -eq 0 ] || { echo "run as root to add the arm64 architecture" >&2; exit 1; }
  dpkg --add-architecture arm64
  apt-get update
fi
arm64=(libyaml-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64)
for p in "${arm64[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${arm64[@]}"
    break
  fi
done
echo "arm64 toolchain ready after $(( $(date +%s) - start ))s"

BUILD=build/arm64
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON
cmake --build "$BUILD" -j "${JOBS:-2}"
header=$(aarch64-linux-gnu-readelf -h "$BUILD/pelorin")
grep -q 'Machine: *AArch64' <<<"$header" || { echo "pelorin is not an arm64 program" >&2; exit 1; }

# Child processes (the responder under test) are arm64 too: register qemu
# for arm64 programs unless that is done already.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  { mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"; } 2>/dev/null || true
  if [ -w "$binfmt/register" ] && [ -f /usr/lib/binfmt.d/qemu-aarch64.conf ]; then
    cat /usr/lib/binfmt.d/qemu-aarch64.conf > "$binfmt/register" || true
  fi
fi

cd "$BUILD"
if [ -e "$binfmt/qemu-aarch64" ]; then
  # Emulation makes everything slower; each test gets its own process.
  ctest --output-on-failure -j "${JOBS:-2}" --timeout 600
else
  echo "binfmt_misc is not available: running the unit tests only" >&2
  qemu-aarch64-static tests/unit_tests
fi
