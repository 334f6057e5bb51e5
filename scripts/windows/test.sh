#!/usr/bin/env bash
# The Windows build's tests, under Wine: GoogleTest built for Windows from
# Debian's source package (build-gtest.sh, kept in the cache), the unit
# tests of pelorin-ask and of the library's header, and the end-to-end
# tests (tests/windows/e2e.sh) in which the Windows pelorin-ask and a
# Windows program linked with pelorin.dll ask a Linux pelorin on loopback.
# The Linux pelorin and pelorin-ask are built in build/windows-host. Each test's Wine prefix
# is made in its temp dir and its wineserver ended (wine-env.sh); the run
# fails when anything is left (scripts/run-ctest.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/macos/common.sh   # PELORIN_CACHE
start=$SECONDS
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine64 googletest
gtest=$PELORIN_CACHE/googletest-mingw-w64
bash scripts/windows/build-gtest.sh "$gtest"

host=build/windows-host
cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DPELORIN_WERROR=ON -DPELORIN_TESTS=OFF >/dev/null
cmake --build "$host" -j "${JOBS:-2}" --target pelorin pelorin-ask

build=build/windows-test
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DPELORIN_WERROR=ON -DPELORIN_TESTS=ON -DCMAKE_PREFIX_PATH="$gtest" \
  -DPELORIN_HOST_BUILD="$PWD/$host" >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
bash scripts/run-ctest.sh "$build" -j "${JOBS:-2}"
if [ -d "$HOME/.wine" ] || pgrep -r RSDT '^wineserver' >/dev/null; then
  echo "test-windows: Wine left $HOME/.wine or a wineserver running" >&2
  exit 1
fi
echo "=== Windows tests passed in $((SECONDS - start)) s"
