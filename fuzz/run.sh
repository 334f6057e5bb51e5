#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the saved regressions, then fuzzes each
# target for the given number of seconds, one after the other. Any crash,
# leak, sanitizer report, timeout or out-of-memory fails the run.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# New inputs found go to build/fuzz/corpus/<target>/ (kept between runs);
# a failing input is saved as build/fuzz/artifacts/<target>-<kind>-<hash>.
# FUZZ_TIMEOUT (seconds, default 10) is the limit for one input: every input
# takes milliseconds, so only a hang reaches it, or a machine so loaded that
# the fuzzer gets no time (then raise it).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
timeout=${FUZZ_TIMEOUT:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_config fuzz_request)

bash scripts/install-deps.sh clang libclang-rt-14-dev

BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_FUZZ=ON \
  -DPELORIN_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

for target in "${targets[@]}"; do
  name=${target#fuzz_}
  exe="$BUILD/fuzz/$target"
  seeds="fuzz/corpus/$name"
  work="$BUILD/corpus/$name"
  mkdir -p "$work" "$BUILD/artifacts"
  case $name in
    config) maxLen=24576 ;;  # room for the nesting limit (10,000 levels)
    *) maxLen=1600 ;;  # 25 header bytes, then more than the 1024 the buffer takes
  esac

  # Every input that once failed must keep passing.
  shopt -s nullglob
  regressions=(fuzz/regressions/"$name"/*)
  shopt -u nullglob
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "== $target: replaying ${#regressions[@]} regression inputs"
    "$exe" -timeout="$timeout" -rss_limit_mb=2048 "${regressions[@]}"
  fi

  echo "== $target: fuzzing for ${seconds}s"
  "$exe" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -max_len="$maxLen" \
    -dict="fuzz/$name.dict" -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$target-" "$work" "$seeds"
done
echo "fuzzing found nothing"
