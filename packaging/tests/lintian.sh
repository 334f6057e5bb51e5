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

# packaging/README.md shows lintian's output (its lines indented by four
# spaces) for the version it names. With that version the warnings must be
# those lines exactly, and the informational tags the ones it shows: which
# programs get one follows the compiler's code, so only the tags are held.
shown=$(sed -n 's/^    \([EWI]: pelorin.*\)/\1/p' "$src/README.md")
[ -n "$shown" ] || fail "packaging/README.md shows no lintian output (lines '    W: pelorin: ...')"
shown_version=$(sed -n 's/.*With lintian \([0-9][0-9.]*[0-9]\).*/\1/p' "$src/README.md" | head -n1)
[ -n "$shown_version" ] || fail "packaging/README.md does not name the lintian version it shows (With lintian X.Y.Z)"
version=$(lintian --version | sed -n 's/^Lintian v\{0,1\}\([0-9][0-9.]*\).*/\1/p')
if [ "$version" != "$shown_version" ]; then
    echo "note: lintian $version; packaging/README.md shows the output of $shown_version, so it is not compared"
    exit 0
fi
warnings() { grep '^[EW]: ' <<<"$1" | sort || true; }
info_tags() { sed -n 's/^I: pelorin[^:]*: \([a-z0-9.+-]*\).*/\1/p' <<<"$1" | sort -u; }
if [ "$(warnings "$out")" != "$(warnings "$shown")" ]; then
    fail "lintian's warnings differ from those packaging/README.md shows (< README, > lintian):
$(diff <(warnings "$shown") <(warnings "$out") || true)"
fi
if [ "$(info_tags "$out")" != "$(info_tags "$shown")" ]; then
    fail "lintian's informational tags differ from those packaging/README.md shows (< README, > lintian):
$(diff <(info_tags "$shown") <(info_tags "$out") || true)"
fi
echo "ok: lintian $version prints the warnings and the informational tags packaging/README.md shows"
