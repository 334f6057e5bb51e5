#!/usr/bin/env bash
# scripts/run-ctest.sh on a tree of tiny ctest tests, one case a run: what a
# test leaves in its TMPDIR, in /tmp or as a network namespace fails the run
# and is named (the last two as root only, where the run gets a private
# /tmp, and the namespace is deleted), and a skipped test's reason is told.
#   run-ctest.sh SOURCE_DIR BUILD_DIR   (the probes' trees go in BUILD_DIR,
#                                        which a private /tmp does not hide)
set -euo pipefail
src=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d "$(cd "$build" && pwd -P)/run-ctest-test.XXXXXX")
ns=pelorin-probe-$$
trap 'ip netns del "$ns" 2>/dev/null || true; rm -rf "$tmp"' EXIT
private_tmp=0
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then private_tmp=1; fi
netns=0
if [ "$private_tmp" = 1 ] && ip netns list >/dev/null 2>&1; then netns=1; fi

# name | needs (-, private-tmp, netns) | the test's shell command | exit | a line the output must hold
cases="clean|-|true|0|100% tests passed, 0 tests failed out of 1
tmpdir|-|touch \"\$TMPDIR/left-behind\"|1|left in the tests' TMPDIR ($tmp/tmpdir/test-tmp): left-behind
slash-tmp|private-tmp|touch /tmp/$ns|1|left in /tmp (kept in $tmp/slash-tmp/test-slash-tmp): /tmp/$ns
namespace|netns|ip netns add $ns|1|network namespaces left by the tests (deleted now): $ns
skipped|-|echo 'SKIP: no frobnicator here'; exit 77|0|     1  no frobnicator here"
ran=0
while IFS='|' read -r name needs command expected line; do
    case $needs in
    private-tmp) [ "$private_tmp" = 1 ] || continue ;;
    netns) [ "$netns" = 1 ] || continue ;;
    esac
    mkdir "$tmp/$name"
    cat >"$tmp/$name/CTestTestfile.cmake" <<EOF
add_test(probe sh -c [[$command]])
set_tests_properties(probe PROPERTIES SKIP_RETURN_CODE 77)
EOF
    rc=0
    out=$(bash "$src/scripts/run-ctest.sh" "$tmp/$name" 2>&1) || rc=$?
    [ "$rc" = "$expected" ] || fail "$name: exit $rc, not $expected:"$'\n'"$out"
    grep -qxF -- "$line" <<<"$out" || fail "$name: no line '$line' in:"$'\n'"$out"
    if [ "$name" != tmpdir ] && [ "$name" != slash-tmp ] && [ "$name" != namespace ]; then
        ! grep -q '^left in\|^network namespaces left' <<<"$out" || fail "$name: reports something left:"$'\n'"$out"
    fi
    ran=$((ran + 1))
    echo "ok: $name"
done <<<"$cases"
[ ! -e "/tmp/$ns" ] || fail "the probe's /tmp/$ns reached this /tmp"
! grep -q "^$ns\b" <<<"$(ip netns list 2>/dev/null)" || fail "the probe's namespace $ns is still there"
echo "ok: $ran cases (private /tmp: $private_tmp, namespaces: $netns)"
