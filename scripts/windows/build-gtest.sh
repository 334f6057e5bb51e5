#!/usr/bin/env bash
# Builds GoogleTest for Windows from Debian's source package (googletest,
# /usr/src/googletest) with the mingw-w64 compiler of cmake/mingw-w64.cmake,
# and installs it into PREFIX, unless it is there already (about 20 s).
#
#   build-gtest.sh PREFIX
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: build-gtest.sh PREFIX" >&2; exit 2; }
prefix=$1
source=/usr/src/googletest
# The version of the sources it was built from: a new package builds anew.
stamp=$prefix/built-from
want=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  exit 0
fi
[ -f "$source/CMakeLists.txt" ] || { echo "build-gtest.sh: no $source (Debian package googletest)" >&2; exit 1; }
build=$prefix.build
rm -rf "$build" "$prefix"
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-2}" >/dev/null
cmake --install "$build" >/dev/null
rm -rf "$build"
echo "$want" >"$stamp"
echo "GoogleTest $want for Windows in $prefix"
