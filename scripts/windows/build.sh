#!/usr/bin/env bash
# Cross-compiles the client side for Windows on x86-64 (Release, warnings
# as errors) with Debian's mingw-w64: pelorin.dll and its import library
# libpelorin.dll.a, the static libpelorin.a and pelorin-ask.exe, in
# build/windows; then checks each PE file (check-pe.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
build=build/windows
bash scripts/install-deps.sh --build g++-mingw-w64-x86-64-posix
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DPELORIN_WERROR=ON -DPELORIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target pelorin-ask pelorin_lib pelorin_lib_static
bash scripts/windows/check-pe.sh "$build/client/pelorin-ask.exe"
bash scripts/windows/check-pe.sh "$build/lib/pelorin.dll" include/pelorin.h
for library in libpelorin.dll.a libpelorin.a; do
  [ -s "$build/lib/$library" ] || { echo "$build/lib/$library missing" >&2; exit 1; }
done
echo "=== Windows build checked in $((SECONDS - start)) s ($build)"
