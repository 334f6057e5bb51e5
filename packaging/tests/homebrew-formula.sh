#!/usr/bin/env bash
# The Homebrew formula: its Ruby syntax (ruby -c), and its `test do` block
# run here, without Homebrew, against the build tree installed into a
# temporary prefix (pelorin and pelorin-ask on loopback).
#   homebrew-formula.sh PACKAGING_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
formula=$src/homebrew/pelorin.rb
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v ruby >/dev/null || { echo "SKIP: ruby is not installed (apt-get install ruby)"; exit 77; }
out=$(ruby -c "$formula" 2>&1) || fail "ruby -c $formula:"$'\n'"$out"
[ "$out" = "Syntax OK" ] || fail "ruby -c $formula says:"$'\n'"$out"
echo "ok: ruby -c finds the formula's syntax correct"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
# The programs of a cross build run under the emulator the build names
# (PELORIN_TEST_EMULATOR): the test block gets a prefix whose programs start
# the installed ones through it.
prefix=$tmp/prefix
if [ -n "${PELORIN_TEST_EMULATOR:-}" ]; then
    prefix=$tmp/emulated
    for program in "$tmp"/prefix/bin/* "$tmp"/prefix/sbin/*; do
        launcher=$prefix/${program#"$tmp/prefix/"}
        mkdir -p "${launcher%/*}"
        printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$PELORIN_TEST_EMULATOR" "$program" >"$launcher"
        chmod +x "$launcher"
    done
fi
mkdir "$tmp/testpath"
status=0
timeout 60 ruby "$src/tests/homebrew-stub.rb" "$formula" "$version" "$prefix" "$tmp/testpath" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for f in "$tmp"/testpath/*.txt; do [ -f "$f" ] && { echo "--- ${f##*/}:"; cat "$f"; }; done >&2
fi
exit "$status"
