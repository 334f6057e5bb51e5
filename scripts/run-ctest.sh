#!/usr/bin/env bash
# Runs ctest in a build tree, then says how many tests were skipped and why,
# and fails when the run left anything behind:
#   - TMPDIR is BUILD/test-tmp, fresh for the run; what a test leaves there
#     (every mktemp of the tests lands there) is named and fails the run.
#   - As root, where a private mount namespace can be made, the run goes in
#     one whose /tmp is BUILD/test-slash-tmp: what any test writes to /tmp
#     by name lands there and is named too, and a network namespace a test
#     leaves is a mount of that namespace's own, so it is told apart exactly
#     from those that other programs on the machine make meanwhile.
#   - Otherwise (not root, or the build tree under /tmp) /tmp is the
#     machine's, shared with other programs: entries made there during the
#     run by this user are listed as a note only.
#
#   run-ctest.sh BUILD_DIR [CTEST_ARGS...]    (make test, test-sanitize, ...)
set -euo pipefail

if [ "${1:-}" = --inside ]; then  # BUILD CTEST_ARGS...: in the mount namespace
    shift
    build=$1
    mount --bind "$build/test-slash-tmp" /tmp
    inside=1
else
    build=$(cd "$1" && pwd -P)
    inside=0
    rm -rf "$build/test-tmp" "$build/test-slash-tmp" "$build/test-junit.xml"
    mkdir -p "$build/test-tmp" "$build/test-slash-tmp"
    chmod 1777 "$build/test-slash-tmp"
    # A build tree under /tmp would be hidden by the private /tmp.
    if [ "$(id -u)" = 0 ] && [[ $build/ != "$(realpath /tmp)"/* ]] &&
        unshare --mount --propagation private true 2>/dev/null; then
        exec unshare --mount --propagation private bash "$0" --inside "$build" "${@:2}"
    fi
fi
shift

# Network namespaces: the mounts under /run/netns of this mount namespace
# (those made by the tests, and those there when it was made), or else the
# names `ip netns list` shows.
namespaces() {
    if [ "$inside" = 1 ]; then
        awk '$5 ~ "^/run/netns/" {print substr($5, 12)}' /proc/self/mountinfo | sort -u
    elif command -v ip >/dev/null; then
        ip netns list 2>/dev/null | cut -d' ' -f1 | sort -u
    fi
}
ns_before=$(namespaces)
stamp=$build/test-tmp.stamp
touch "$stamp"
# The entries of /tmp owned by this user (BSD find has no -printf).
mine_in_tmp() { find /tmp/ -mindepth 1 -maxdepth 1 -user "$(id -u)" "$@" 2>/dev/null | sed 's|^/tmp/||' | sort || true; }
tmp_before=$(mine_in_tmp)

status=0
(cd "$build" && TMPDIR=$build/test-tmp ctest --output-on-failure --output-junit "$build/test-junit.xml" "$@") ||
    status=$?

# Skipped tests, grouped by the reason each printed: a gtest skip prints it
# on the line after "Skipped", a script test on a line "SKIP: reason".
if [ -f "$build/test-junit.xml" ] && command -v python3 >/dev/null; then
    python3 - "$build/test-junit.xml" <<'PY'
import collections, re, sys
import xml.etree.ElementTree as ET

reasons = collections.Counter()
cases = list(ET.parse(sys.argv[1]).getroot().iter("testcase"))
for case in cases:
    if case.get("status") != "notrun" or case.find("skipped") is None:
        continue
    out = case.findtext("system-out") or ""
    m = re.search(r": Skipped\n(.+)", out) or re.search(r"^SKIP: (.+)$", out, re.M)
    reasons[m.group(1).strip() if m else "no reason printed"] += 1
total = sum(reasons.values())
if total:
    print(f"\n{total} of {len(cases)} tests skipped, so they did not run; why:")
    for reason, n in sorted(reasons.items(), key=lambda r: (-r[1], r[0])):
        print(f"  {n:4d}  {reason}")
elif cases:
    print(f"\nAll {len(cases)} tests ran; none was skipped.")
PY
fi

left=()
while IFS= read -r f; do left+=("$f"); done < <(ls -A "$build/test-tmp")
if [ ${#left[@]} -gt 0 ]; then
    echo "left in the tests' TMPDIR ($build/test-tmp): ${left[*]}" >&2
    status=1
fi
if [ "$inside" = 1 ]; then
    left=()
    while IFS= read -r f; do left+=("/tmp/$f"); done < <(ls -A /tmp)
    if [ ${#left[@]} -gt 0 ]; then
        echo "left in /tmp (kept in $build/test-slash-tmp): ${left[*]}" >&2
        status=1
    fi
else
    new=$(comm -13 <(echo "$tmp_before") <(mine_in_tmp -newer "$stamp") | paste -sd' ' -)
    [ -z "$new" ] || echo "note: made in /tmp during the run by this user, by a test or another program: $new" >&2
fi
new=$(comm -13 <(echo "$ns_before") <(namespaces) | paste -sd' ' -)
if [ -n "$new" ] && [ "$inside" = 1 ]; then
    echo "network namespaces left by the tests (deleted now): $new" >&2
    for ns in $new; do ip netns del "$ns" 2>/dev/null || true; done
    status=1
elif [ -n "$new" ] && [ "$(id -u)" = 0 ]; then  # only root's tests can make one
    echo "note: network namespaces made during the run, by a test or another program: $new" >&2
fi
rm -f "$stamp"
exit "$status"
