#!/usr/bin/env bash
# Checks that FILE is a 64-bit Windows program or DLL for x86-64 (PE32+)
# that imports only what every Windows 10 has: KERNEL32, WS2_32 (Winsock),
# IPHLPAPI (the interface list) and msvcrt (the C runtime); the compiler's
# own runtime must be linked in. For a DLL, HEADER names the calls it must
# export, and it must export no others. Prints what it found and fails on
# the first thing that is off.
#
#   check-pe.sh FILE [HEADER]
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: check-pe.sh FILE [HEADER]" >&2; exit 2; }
file=$1
header=${2-}
objdump=x86_64-w64-mingw32-objdump
fail() { echo "$file: $*" >&2; exit 1; }
[ -f "$file" ] || fail "missing"

headers=$("$objdump" -p "$file" 2>&1) || fail "not a PE file: $headers"
grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE file for x86-64: $(grep -m1 'file format' <<<"$headers")"
grep -qE '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$headers" || fail "not PE32+"
characteristics=$(sed -n '/^Characteristics/,/^$/p' <<<"$headers")
kind=program
grep -q 'DLL' <<<"$characteristics" && kind=DLL

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -fu)
others=$(grep -viE '^(kernel32|ws2_32|iphlpapi|msvcrt)\.dll$' <<<"$imports" || true)
[ -z "$others" ] || fail "imports DLLs that Windows does not bring: $(tr '\n' ' ' <<<"$others")"

if [ -n "$header" ]; then
  [ "$kind" = DLL ] || fail "not a DLL"
  exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  declared=$(grep -oE 'PELORIN_EXPORT [^;]*[ *](pelorin_[a-z_0-9]+)\(' "$header" | grep -oE 'pelorin_[a-z_0-9]+\($' | tr -d '(' | sort)
  [ -n "$declared" ] || fail "no PELORIN_EXPORT calls found in $header"
  [ "$exported" = "$declared" ] ||
    fail "exports differ from $header's calls:"$'\n'"$(diff <(echo "$declared") <(echo "$exported") || true)"
  echo "$file: exports the $(wc -l <<<"$exported") calls of $header, nothing else"
fi
echo "$file: PE32+ x86-64 $kind, imports $(tr '\n' ' ' <<<"$imports")($(stat -c %s "$file") bytes)"
