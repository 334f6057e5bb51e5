#!/usr/bin/env bash
# Shows that package-install.sh leaves the system it runs on alone. It runs
# inside an outer throw-away copy of this system (throwaway.sh) that holds a
# sentinel /etc/pelorin/config.yaml; the copy's package database and the
# sentinel must be the same after it. Two planted faults run the same way
# and must be caught: the package installed into the system itself (as the
# package test once did), and a purge there that deletes /etc/pelorin with
# the sentinel. Around it all, the real system's dpkg status and
# /etc/pelorin are checked too.
#
#   package-isolation.sh SOURCE_DIR PACKAGE_BUILD_DIR   (holds pelorin_*.deb)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/throwaway.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
sentinel='# hand-made, must survive: pelorin-isolation-sentinel
server_port: 9997
services:
  web: 8082'

# What a run may not change: the package database and /etc/pelorin.
state() {  # [ROOT]
    local r=${1:-}
    sha256sum "$r/var/lib/dpkg/status" | cut -d' ' -f1
    chroot "${r:-/}" dpkg-query -W -f='${Package} ${Version} ${Status}\n' | LC_ALL=C sort | sha256sum | cut -d' ' -f1
    chroot "${r:-/}" dpkg-query -W -f='${Status}\n' pelorin 2>/dev/null || echo "pelorin: not known"
    if [ -d "$r/etc/pelorin" ]; then
        (cd "$r/etc/pelorin" && find . -printf '%p %m %s\n' | LC_ALL=C sort && find . -type f -exec cat {} +) |
            sha256sum | cut -d' ' -f1
    else
        echo "no /etc/pelorin"
    fi
}

if [ "${1:-}" = --outer ]; then  # WORK_DIR SOURCE_DIR BUILD_DIR DEB COMMAND...
    work=$2 src=$3 build=$4 deb=$5
    shift 5
    throwaway_mount "$work"
    root=$work/root
    throwaway_bind "$root" "$src" ro
    throwaway_bind "$root" "$build" ro
    mkdir -p "$root/etc/pelorin"
    printf '%s\n' "$sentinel" >"$root/etc/pelorin/config.yaml"
    before=$(state "$root")
    set +e
    # The copy's /tmp is its own, empty: the caller's TMPDIR may not be there.
    chroot "$root" /usr/bin/env DEB="$deb" TMPDIR=/tmp "$@" >"$work/run.log" 2>&1
    rc=$?
    set -e
    after=$(state "$root")
    echo "exit $rc"
    if [ "$before" = "$after" ]; then echo "unchanged"; else echo "changed"; diff <(echo "$before") <(echo "$after") || true; fi
    cmp -s <(printf '%s\n' "$sentinel") "$root/etc/pelorin/config.yaml" && echo "sentinel kept" || echo "sentinel lost"
    sed 's/^/    | /' "$work/run.log"
    exit 0
fi

src=$1 build=$2
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
why=$(throwaway_unusable)
[ -z "$why" ] || { echo "SKIP: $why"; exit 77; }
debs=("$build"/pelorin_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "not exactly one pelorin_*.deb in $build (make package first)"
deb=${debs[0]}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
host_before=$(state)

outer() {  # LABEL COMMAND...: runs COMMAND in a fresh outer copy
    local label=$1
    shift
    mkdir "$tmp/$label"
    unshare --mount --propagation private bash "$here/package-isolation.sh" --outer "$tmp/$label" "$src" "$build" "$deb" \
        "$@" >"$tmp/$label.out"
}

# The package test itself, then the faults; each with what its outer copy
# must show afterwards.
outer package-test bash "$src/packaging/tests/package-install.sh" "$src" "$build"
if grep -qx 'exit 77' "$tmp/package-test.out"; then
    echo "SKIP: the package test skips inside a throw-away copy:"
    grep '| SKIP' "$tmp/package-test.out"
    exit 77
fi
outer installs-into-system sh -c 'dpkg --force-confold -i "$DEB" </dev/null'
outer purges-system sh -c 'dpkg -i "$DEB" </dev/null; dpkg --purge pelorin'

while read -r label expected; do
    out=$tmp/$label.out
    got=$(grep -E '^(exit|unchanged|changed|sentinel)' "$out" | tr '\n' ' ' | sed 's/ $//')
    [[ $got == $expected ]] || { cat "$out" >&2; fail "$label: expected '$expected', got '$got'"; }
    echo "ok: $label: $got"
done <<'TABLE'
package-test exit 0 unchanged sentinel kept
installs-into-system exit 0 changed sentinel kept
purges-system exit * changed sentinel lost
TABLE

host_after=$(state)
[ "$host_before" = "$host_after" ] ||
    fail "this system's dpkg status or /etc/pelorin changed during the test (or something else changed them meanwhile):"$'\n'"$(diff <(echo "$host_before") <(echo "$host_after"))"
echo "ok: this system's dpkg status and /etc/pelorin are as before"
