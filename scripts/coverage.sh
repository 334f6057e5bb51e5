#!/usr/bin/env bash
# Builds everything with gcc's --coverage in its own folder, runs the whole
# suite there and reports which share of the lines of src/ and client/ ran,
# in all and file by file (lowest last). The runs of pelorin that the
# end-to-end tests start count too: a coverage build of the responder writes
# its counters before _Exit and on the SIGTERM that ends it in the tests.
# Fails when a test fails, after the report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh gcovr

BUILD=build/coverage
mkdir -p "$BUILD"
# libgcov's own complaints go to a file: the tests compare what the
# programs write on standard error byte for byte. The listing of the tests
# during the build runs instrumented programs too.
export GCOV_ERROR_FILE="$PWD/$BUILD/gcov-errors.log"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON -DPELORIN_COVERAGE=ON
cmake --build "$BUILD" -j "${JOBS:-2}"

# Counters of an earlier run would add to this one's.
find "$BUILD" -name '*.gcda' -delete
rm -f "$GCOV_ERROR_FILE"

status=0
bash scripts/run-ctest.sh "$BUILD" -j "${JOBS:-2}" || status=$?

if [ -s "$GCOV_ERROR_FILE" ]; then
  echo "coverage: libgcov reported faults (counters may be missing):" >&2
  cat "$GCOV_ERROR_FILE" >&2
fi

# The tests' own code is left out: what counts is what they exercise; so is
# the file that writes the responder's counters, which no other build has.
mkdir -p "$BUILD/report"
gcovr --root . --object-directory "$BUILD" -j "${JOBS:-2}" \
  --filter 'src/' --filter 'client/' --exclude 'client/tests/' --exclude 'src/sys/coverage_dump.cpp' \
  --sort-percentage --print-summary \
  --txt "$BUILD/report/coverage.txt" --html-details "$BUILD/report/index.html"
cat "$BUILD/report/coverage.txt"
echo "coverage: file by file in $BUILD/report/index.html"
exit "$status"
