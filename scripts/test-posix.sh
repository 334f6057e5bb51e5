#!/usr/bin/env bash
# Builds the program with only the portable system-call forms that macOS
# uses (getifaddrs, SO_ERROR, fcntl, IPV6_RECVPKTINFO) and runs the unit,
# end-to-end and namespace tests on it, so the macOS code paths run here.
# The packaging tests are left out: they do not depend on these forms and
# run in `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/posix
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=ON -DPELORIN_WERROR=ON \
  -DPELORIN_PLATFORM=posix
cmake --build "$BUILD" -j "${JOBS:-2}"

# Nothing of the Linux file may be in this build.
if grep -q 'readNetlinkAddresses' <<<"$(nm -C "$BUILD/pelorin")"; then
  echo "the posix build of pelorin holds the Linux file" >&2
  exit 1
fi

bash scripts/run-ctest.sh "$BUILD" -j "${JOBS:-2}" -E '^packaging\.'
