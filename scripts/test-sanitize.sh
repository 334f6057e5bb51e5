#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer, both stopping at the first report, and runs
# every unit and end-to-end test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh clang libclang-rt-14-dev

BUILD=build/asan
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$SAN" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$BUILD" -j "${JOBS:-2}"

# The responder under test inherits these too, so a fault in the binary
# ends it with a report on its stderr, which the end-to-end tests show.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
bash scripts/run-ctest.sh "$BUILD" -j "${JOBS:-2}"
