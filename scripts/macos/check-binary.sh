#!/usr/bin/env bash
# Checks that FILE is a macOS program of the given architectures (x86_64,
# arm64; two of them for a universal file): a Mach-O executable, linked
# dynamically against nothing but the system library, and code-signed on
# arm64, where macOS runs nothing unsigned. Prints what it found and fails
# on the first thing that is off.
#
#   check-binary.sh FILE ARCH...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

[ $# -ge 2 ] || { echo "usage: check-binary.sh FILE ARCH..." >&2; exit 2; }
file=$1
shift
want_archs=("$@")
objdump=$(llvm_tool llvm-objdump)
lipo=$(llvm_tool llvm-lipo)

fail() { echo "$file: $*" >&2; exit 1; }
[ -f "$file" ] || fail "missing"

archs=$("$lipo" -archs "$file" 2>&1) || fail "not a Mach-O file: $archs"
read -ra archs <<<"$archs"
[ "${archs[*]}" = "${want_archs[*]}" ] || fail "architectures '${archs[*]}', expected '${want_archs[*]}'"

for arch in "${want_archs[@]}"; do
  headers=$("$objdump" --macho --arch="$arch" --private-headers "$file")
  check_macho_header "$headers" "$arch" EXECUTE "$arch: "

  dylibs=$("$objdump" --macho --arch="$arch" --dylibs-used "$file" | tail -n +2 | sed 's/^[[:space:]]*//; s/ (.*//')
  [ "$dylibs" = /usr/lib/libSystem.B.dylib ] \
    || fail "$arch: linked against '$(tr '\n' ' ' <<<"$dylibs")', expected only /usr/lib/libSystem.B.dylib"

  signature=no
  grep -q 'cmd LC_CODE_SIGNATURE' <<<"$headers" && signature=yes
  [ "$arch" != arm64 ] || [ $signature = yes ] || fail "arm64: no LC_CODE_SIGNATURE"
  minos=$(awk '/cmd LC_BUILD_VERSION/ { found = 1 } found && $1 == "minos" { print $2; exit }' <<<"$headers")
  echo "$file: $arch Mach-O executable, libraries: $dylibs, signature: $signature, minimum macOS ${minos:-?}"
done
echo "$file: $(stat -c %s "$file") bytes"
