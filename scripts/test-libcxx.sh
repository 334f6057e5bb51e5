#!/usr/bin/env bash
# Builds and runs every test with clang and libc++ (the standard library
# macOS ships), warnings as errors, so the code leans on no one standard
# library. Debian's GoogleTest is built for libstdc++, so it is built here
# from its packaged sources with libc++ first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh clang libc++-14-dev libc++abi-14-dev googletest

BUILD=build/libcxx
GTEST_PREFIX="$PWD/$BUILD/googletest"
export CC=clang CXX=clang++
LIBCXX="-stdlib=libc++"

if [ ! -f "$GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$BUILD/googletest-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$LIBCXX" -DCMAKE_EXE_LINKER_FLAGS="$LIBCXX" \
    -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX"
  cmake --build "$BUILD/googletest-build" -j "${JOBS:-2}"
  cmake --install "$BUILD/googletest-build"
fi

cmake -S . -B "$BUILD/pelorin" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$LIBCXX" -DCMAKE_EXE_LINKER_FLAGS="$LIBCXX" -DCMAKE_SHARED_LINKER_FLAGS="$LIBCXX" \
  -DCMAKE_PREFIX_PATH="$GTEST_PREFIX"
cmake --build "$BUILD/pelorin" -j "${JOBS:-2}"

# Every program must really use libc++, not a libstdc++ picked up by accident.
for exe in "$BUILD"/pelorin/pelorin "$BUILD"/pelorin/tests/unit_tests "$BUILD"/pelorin/lib/libpelorin.so; do
  libs=$(ldd "$exe")
  if ! grep -q 'libc++\.so' <<<"$libs"; then
    echo "$exe is not linked against libc++" >&2
    exit 1
  fi
  if grep -q 'libstdc++' <<<"$libs"; then
    echo "$exe links libstdc++ as well" >&2
    exit 1
  fi
done

bash scripts/run-ctest.sh "$BUILD/pelorin" -j "${JOBS:-2}"
