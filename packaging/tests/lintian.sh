#!/usr/bin/env bash
# lintian on the built packages (pelorin, libpelorin1, libpelorin-dev and,
# when built, python3-pelorin), together, so that the checks across
# packages run too: no error, no warning other than those
# packaging/README.md lists with the reason it stays (a table row that
# starts with | `tag` |), and, with the lintian version that README.md
# names, exactly the lines it shows (those of the packages built here).
#   lintian.sh PACKAGING_DIR PACKAGE_BUILD_DIR   (holds the .deb files)
set -euo pipefail
src=$1 build=$2
readme=$src/README.md
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed (scripts/install-deps.sh installs it)"; exit 77; }
debs=() built=()
for p in pelorin libpelorin1 libpelorin-dev python3-pelorin; do
    found=("$build/$p"_*.deb)
    if [ "$p" = python3-pelorin ] && [ ! -e "${found[0]}" ]; then
        echo "note: no python3-pelorin (the tree has no python/pelorin); the other packages only"
        continue
    fi
    [ -f "${found[0]}" ] && [ ${#found[@]} -eq 1 ] || fail "not exactly one ${p}_*.deb in $build (make package first)"
    debs+=("${found[0]}")
    built+=("$p")
done

# lintian leaves files of its own in TMPDIR (mldbm-elf-*): a directory of
# this test's takes them.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# lintian warns when run as root; that line says nothing about the packages.
rc=0
out=$(TMPDIR=$tmp lintian --display-info "${debs[@]}" 2>&1) || rc=$?
out=$(grep -v '^running with root privileges is not recommended!$' <<<"$out" || true)
echo "$out"
! grep -q '^E: ' <<<"$out" || fail "lintian reports errors"
[ "$rc" -eq 0 ] || fail "lintian failed (exit $rc)"
explained=$(sed -n 's/^| `\([a-z0-9.+-]*\)` |.*/\1/p' "$readme")
unexplained=()
while read -r tag; do
    grep -qx -- "$tag" <<<"$explained" || unexplained+=("$tag")
done < <(sed -n 's/^W: [a-z0-9.+-]*[^:]*: \([a-z0-9.+-]*\).*/\1/p' <<<"$out" | sort -u)
[ ${#unexplained[@]} -eq 0 ] || fail "warnings that packaging/README.md does not explain: ${unexplained[*]}"
echo "ok: lintian reports no error, and packaging/README.md explains each warning"

# The output README.md shows: its indented lines of lintian's form, for the
# packages built here. Other lintian versions have other checks: there,
# the warnings above are what counts.
documented=$(sed -n 's/^With lintian \([0-9][0-9.]*\) .*/\1/p' "$readme")
running=$(lintian --version | sed 's/^Lintian v//; s/[+~].*//')
[ -n "$documented" ] || fail "packaging/README.md names no lintian version (a line 'With lintian X.Y.Z ...')"
if [ "$running" != "$documented" ]; then
    echo "note: lintian $running, README.md shows the output of $documented: the lines are not compared"
    exit 0
fi
pattern="^    [EWI]: ($(IFS='|'; echo "${built[*]}")): "
# README.md shows the paths of amd64; other architectures have their own.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
shown=$(grep -E "$pattern" "$readme" | sed "s/^    //; s|/x86_64-linux-gnu/|/$multiarch/|")
# Errors and warnings must be those lines exactly. Of the informational
# lines only the package and the tag are held, and only that lintian shows
# none the README does not: which programs get one, and whether a tag shows
# at all (spelling-error-in-binary is GCC's merged strings), follows the
# code the compiler makes.
warnings() { grep -E '^[EWX]: ' <<<"$1" | LC_ALL=C sort || true; }
info_tags() { sed -n 's/^[IP]: \([a-z0-9.+-]*\): \([a-z0-9.+-]*\).*/\1 \2/p' <<<"$1" | LC_ALL=C sort -u; }
diff <(warnings "$shown") <(warnings "$out") >&2 ||
    fail "lintian $running's warnings differ from those packaging/README.md shows (< README.md, > lintian)"
unshown=$(LC_ALL=C comm -13 <(info_tags "$shown") <(info_tags "$out"))
[ -z "$unshown" ] || fail "lintian $running shows informational tags that packaging/README.md does not: $unshown"
echo "ok: lintian $running's output is the one packaging/README.md shows"
