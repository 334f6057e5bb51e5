#!/usr/bin/env bash
# Compares libpelorin.so's ABI with the baseline in abi/libpelorin.abi
# (abidiff of abigail-tools): any difference fails, an addition too, so that
# the ABI changes only on purpose. After a change made on purpose, make
# abi-baseline writes the baseline anew:
#   abi-check.sh --update LIBRARY BASELINE HEADERS_DIR
#   abi-check.sh LIBRARY BASELINE HEADERS_DIR
set -euo pipefail
update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
library=$1 baseline=$2 headers=$3
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (Debian's abigail-tools)"; exit 77; }
done
# Without debug information abidw sees the symbols only, not the types.
if ! grep -q '\.debug_info' <<<"$(readelf -S "$library")"; then
  echo "skipped: $library has no debug information (build with -g: RelWithDebInfo or Debug)"
  exit 77
fi
# The baseline is x86-64's; type sizes differ elsewhere.
if ! grep -q 'Machine:.*X86-64' <<<"$(readelf -h "$library")"; then
  echo "skipped: the baseline is for x86-64, $library is not"
  exit 77
fi
if [ "$update" -eq 1 ]; then
  abidw --headers-dir "$headers" --drop-private-types --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --out-file "$baseline" "$library"
  echo "abi: wrote $baseline"
  exit 0
fi
status=0
abidiff --headers-dir2 "$headers" "$baseline" "$library" || status=$?
if [ "$status" -ne 0 ]; then
  echo "abi: libpelorin's ABI differs from $baseline (abidiff status $status);" \
    "if that is meant, write the baseline anew: make abi-baseline" >&2
  exit 1
fi
echo "abi: libpelorin's ABI is the baseline's"
