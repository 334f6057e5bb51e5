#!/usr/bin/env bash
# Links libpelorin's dylib for the macOS cross build with ld64.lld, since
# Zig's own linker takes no export list: the objects and archives that CMake
# gives, Zig's libc++, libc++abi and compiler-rt for the target, and the
# libSystem stubs that Zig ships. Only the names in EXPORTS are exported, as
# Apple's linker does with -exported_symbols_list; arm64 is signed ad hoc.
# lib/CMakeLists.txt runs it as the dylib's link rule.
#
#   link-dylib.sh LD64_LLD TOOLS_DIR TARGET EXPORTS OUTPUT INSTALL_NAME INPUT...
set -euo pipefail
lld=$1 tools=$2 target=$3 exports=$4 output=$5 install_name=$6
shift 6
. "$(dirname "$0")/common.sh"
# TOOLS_DIR is $PELORIN_CACHE/toolchain-zig-VERSION/TARGET.
PELORIN_CACHE=$(cd "$tools/../.." && pwd)
ZIG_HOME=$PELORIN_CACHE/zig-$ZIG_VERSION
ZIG_CACHE=$PELORIN_CACHE/zig-$ZIG_VERSION-cache

case $target in
  x86_64-macos) arch=x86_64 ;;
  aarch64-macos) arch=arm64 ;;
  *) echo "link-dylib.sh: unknown target $target" >&2; exit 2 ;;
esac

# Which runtime archives Zig links for the target: its link line for an
# empty dylib (the archives come from its cache, built once).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/empty.c"
ZIG_GLOBAL_CACHE_DIR=$ZIG_CACHE ZIG_LOCAL_CACHE_DIR=$ZIG_CACHE "$ZIG_HOME/zig" build-lib -dynamic \
  -target "$target.$MACOS_MIN_VERSION" -O ReleaseFast -lc++ --verbose-link -femit-bin="$tmp/empty.dylib" \
  "$tmp/empty.c" 2>"$tmp/link.txt" || { cat "$tmp/link.txt" >&2; exit 1; }
runtime=()
for name in libcompiler_rt.a libc++abi.a libc++.a; do
  path=$(grep '^zig ld' "$tmp/link.txt" | tr ' ' '\n' | grep "/$name\$" | sed -n 1p)
  [ -n "$path" ] || { echo "link-dylib.sh: Zig's link line names no $name:" >&2; cat "$tmp/link.txt" >&2; exit 1; }
  runtime+=("$path")
done
# The stubs of the oldest macOS the programs run on.
system=$ZIG_HOME/lib/libc/darwin/libSystem.${MACOS_MIN_VERSION%%.*}.tbd
[ -f "$system" ] || { echo "link-dylib.sh: no $system" >&2; exit 1; }

signing=()
[ "$arch" != arm64 ] || signing=(-adhoc_codesign)
"$lld" -dylib -arch "$arch" -platform_version macos "$MACOS_MIN_VERSION" "$MACOS_MIN_VERSION" \
  -install_name "$install_name" -current_version 1.0.0 -compatibility_version 1.0.0 \
  -exported_symbols_list "$exports" -dead_strip "${signing[@]}" -o "$output" "$@" "${runtime[@]}" "$system"
