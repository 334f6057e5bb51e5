#!/usr/bin/env bash
# lintian on the built package: no error, and no warning other than those
# packaging/README.md lists with the reason it stays (a table row that
# starts with | `tag` |).
#   lintian.sh PACKAGING_DIR PACKAGE_BUILD_DIR   (holds pelorin_*.deb)
set -euo pipefail
src=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed (scripts/install-deps.sh installs it)"; exit 77; }
debs=("$build"/pelorin_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "not exactly one pelorin_*.deb in $build (make package first)"

# lintian's own temporary files (mldbm-elf-*, which it does not always
# remove) go to a directory of this run's, removed at the end.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# lintian warns when run as root; that line says nothing about the package.
rc=0
out=$(TMPDIR=$tmp lintian --display-info "${debs[0]}" 2>&1) || rc=$?
out=$(grep -v '^running with root privileges is not recommended!$' <<<"$out" || true)
echo "$out"
! grep -q '^E: ' <<<"$out" || fail "lintian reports errors"
[ "$rc" -eq 0 ] || fail "lintian failed (exit $rc)"
explained=$(sed -n 's/^| `\([a-z0-9.+-]*\)` |.*/\1/p' "$src/README.md")
unexplained=()
while read -r tag; do
    grep -qx -- "$tag" <<<"$explained" || unexplained+=("$tag")
done < <(sed -n 's/^W: pelorin[^:]*: \([a-z0-9.+-]*\).*/\1/p' <<<"$out" | sort -u)
[ ${#unexplained[@]} -eq 0 ] || fail "warnings that packaging/README.md does not explain: ${unexplained[*]}"
echo "ok: lintian reports no error, and packaging/README.md explains each warning"
