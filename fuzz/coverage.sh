#!/usr/bin/env bash
# Line and branch coverage of src/ reached by the fuzz corpora: the seeds in
# fuzz/corpus/<target>/ plus whatever fuzz/run.sh has found and kept in
# build/fuzz/corpus/<target>/. Prints llvm-cov's per-file report.
#
#   fuzz/coverage.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_config fuzz_request)

bash scripts/install-deps.sh clang libclang-rt-14-dev llvm-14

BUILD=build/fuzzcov
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target "${targets[@]}"

for target in "${targets[@]}"; do
  name=${target#fuzz_}
  exe="$BUILD/fuzz/$target"
  dirs=("fuzz/corpus/$name")
  [ -d "build/fuzz/corpus/$name" ] && dirs+=("build/fuzz/corpus/$name")
  rm -f "$BUILD/$name.profraw"
  LLVM_PROFILE_FILE="$BUILD/$name.profraw" "$exe" -runs=0 "${dirs[@]}" >/dev/null 2>&1
  llvm-profdata-14 merge -sparse "$BUILD/$name.profraw" -o "$BUILD/$name.profdata"
  echo "== $target ($(find "${dirs[@]}" -type f | wc -l) inputs)"
  llvm-cov-14 report "$exe" -instr-profile="$BUILD/$name.profdata" "$PWD/src"
done
