#!/usr/bin/env bash
# Checks that FILE is libpelorin as a macOS dynamic library of architecture
# ARCH: a Mach-O dylib whose install name is @rpath/libpelorin.1.dylib, linked
# against nothing but the system library, exporting exactly the calls that
# the Debian symbols file lists (the same export list as on Linux), and
# code-signed on arm64.
#
#   check-library.sh FILE ARCH SYMBOLS_FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

[ $# -eq 3 ] || { echo "usage: check-library.sh FILE ARCH SYMBOLS_FILE" >&2; exit 2; }
file=$1 arch=$2 symbols=$3
objdump=$(llvm_tool llvm-objdump)
fail() { echo "$file: $*" >&2; exit 1; }
[ -f "$file" ] || fail "missing"

headers=$("$objdump" --macho --private-headers "$file") || fail "not a Mach-O file"
check_macho_header "$headers" "$arch" DYLIB ""

id=$(awk '/cmd LC_ID_DYLIB/ { found = 1 } found && $1 == "name" { print $2; exit }' <<<"$headers")
[ "$id" = @rpath/libpelorin.1.dylib ] || fail "install name '$id', expected @rpath/libpelorin.1.dylib"

# --dylibs-used lists the library's own id first.
dylibs=$("$objdump" --macho --dylibs-used "$file" | tail -n +2 | sed 's/^[[:space:]]*//; s/ (.*//' | grep -v -x "$id" || true)
[ "$dylibs" = /usr/lib/libSystem.B.dylib ] ||
  fail "linked against '$(tr '\n' ' ' <<<"$dylibs")', expected only /usr/lib/libSystem.B.dylib"

exported=$("$objdump" --macho --exports-trie "$file" | grep -o -E '\b_[A-Za-z0-9_]+$' | sed 's/^_//' | sort -u)
listed=$(grep -o -E '^ pelorin_[a-z0-9_]+@PELORIN_1' "$symbols" | sed 's/^ //; s/@PELORIN_1$//' | sort -u)
if [ "$exported" != "$listed" ]; then
  echo "$file: the exports differ from $symbols (< exported, > listed):" >&2
  diff <(echo "$exported") <(echo "$listed") >&2 || true
  exit 1
fi

signature=no
grep -q 'cmd LC_CODE_SIGNATURE' <<<"$headers" && signature=yes
[ "$arch" != arm64 ] || [ $signature = yes ] || fail "arm64: no LC_CODE_SIGNATURE"
minos=$(awk '/cmd LC_BUILD_VERSION/ { found = 1 } found && $1 == "minos" { print $2; exit }' <<<"$headers")
echo "$file: $arch Mach-O dylib $id, libraries: $dylibs, $(wc -l <<<"$exported") pelorin_* exports," \
  "signature: $signature, minimum macOS ${minos:-?}, $(stat -L -c %s "$file") bytes"
