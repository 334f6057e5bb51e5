#!/usr/bin/env bash
# bench/run.sh leaves nothing behind. A short many-responder run ends by
# itself within a deadline, prints its time last and exits 0; runs stopped
# while their responders answer, by SIGTERM to the script (as kill does) and
# by SIGINT to its process group (as Ctrl-C does), and a sustained-load run
# stopped by SIGTERM while its servers on loopback are loaded, end within a
# deadline with 130. After each, no process the run started is left (each carries a
# tag of the run in its environment), no namespace named for the run's pid
# (pelbench-<role>-<pid>) and nothing in the TMPDIR it was given.
#
#   cleanup-test.sh SOURCE_DIR BUILD_DIR   (a build with the tests on: it
#                                           uses its programs, builds nothing)
set -euo pipefail
src=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to create network namespaces"; exit 77; }
ip netns list >/dev/null 2>&1 || { echo "SKIP: ip netns is not usable here"; exit 77; }
for prog in pelorin client/pelorin-ask bench-tools/tiny_responder; do
    [ -x "$build/$prog" ] || { echo "SKIP: $build/$prog is not built"; exit 77; }
done
tmp=$(mktemp -d)
# The run under way, whose leftovers this test removes itself when it fails.
run_pid= run_tag=
sweep() {
    [ -n "$run_tag" ] || return 0
    [ -z "$run_pid" ] || kill -KILL -- "-$run_pid" 2>/dev/null || true
    local p ns
    for p in $(processes_of "$run_tag"); do kill -KILL "$p" 2>/dev/null || true; done
    for ns in $(namespaces_of "$run_pid"); do ip netns del "$ns" 2>/dev/null || true; done
}
trap 'sweep; rm -rf "$tmp"' EXIT
# Each run gets a process group of its own, in which SIGINT is not ignored.
set -m

# The pids of the processes whose environment holds the run's tag.
processes_of() {  # TAG
    grep -lsxzF "PELORIN_BENCH_CLEANUP_TEST=$1" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}
namespaces_of() {  # PID
    ip netns list | sed -n "s/^\(pelbench-[a-z0-9]*-$1\)\( .*\)\{0,1\}\$/\1/p"
}
# Whether process PID (a child of this shell) has ended: gone or a zombie.
ended() {  # PID
    local state
    { read -r _ _ state _ <"/proc/$1/stat"; } 2>/dev/null || state=Z
    [ "$state" = Z ]
}
# Runs COMMAND until it succeeds, for at most SECONDS s.
within() {  # SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# NAME SIGNAL(none, TERM or INT) EXPECTED_EXIT READY NAMESPACES MODE...: runs
# bench/run.sh MODE...; with a signal, sends it once a line of the output
# matches READY and the run has NAMESPACES namespaces.
check_run() {
    local name=$1 signal=$2 expected=$3 ready=$4 count=$5 tag log rc left pid
    shift 5
    tag=$name-$$-$RANDOM
    run_tag=$tag
    log=$tmp/$name.log
    mkdir "$tmp/$name.tmp"
    PELORIN_BENCH_CLEANUP_TEST=$tag BENCH_PROGRAMS=$build BENCH_OUT=$tmp/$name TMPDIR=$tmp/$name.tmp ROUNDS=1 \
        bash "$src/bench/run.sh" "$@" >"$log" 2>&1 &
    run_pid=$!
    pid=$run_pid
    if [ "$signal" != none ]; then
        within 60 grep -q "$ready" "$log" || fail "$name: no line '$ready' within 60 s: $(cat "$log")"
        [ "$(namespaces_of "$pid" | wc -l)" -eq "$count" ] ||
            fail "$name: the run has $(namespaces_of "$pid" | wc -l) namespaces, not $count"
        [ -n "$(processes_of "$tag")" ] || fail "$name: no process of the run to stop"
        if [ "$signal" = INT ]; then kill -INT -- "-$run_pid"; else kill -TERM "$run_pid"; fi
    fi
    within 60 ended "$run_pid" || fail "$name: bench/run.sh did not end within 60 s: $(cat "$log")"
    rc=0
    wait "$run_pid" || rc=$?
    [ "$rc" -eq "$expected" ] || fail "$name: exit $rc, not $expected: $(cat "$log")"
    if [ "$signal" = none ]; then
        # One row a client: pelorin-ask with its buffer and the default one,
        # and the library (no baseline with BENCH_PROGRAMS).
        [ "$(grep -c "^bench: responders=$2 client=" "$log")" -eq 3 ] || fail "$name: not three responders rows: $(cat "$log")"
        grep -qE '^took [0-9]+ s$' <<<"$(tail -n1 "$log")" || fail "$name: the run's time is not its last line: $(cat "$log")"
    fi
    left=$(processes_of "$tag" | tr '\n' ' ')
    [ -z "$left" ] || fail "$name: processes left: $left"
    left=$(namespaces_of "$pid" | tr '\n' ' ')
    [ -z "$left" ] || fail "$name: namespaces left: $left"
    left=$(ls -A "$tmp/$name.tmp")
    [ -z "$left" ] || fail "$name: left in its TMPDIR: $left"
    run_pid= run_tag=
    echo "ok: $name: $(tail -n1 "$log")"
}

# Stopped once all responders answer and the asking has begun (the hub,
# the asker and one namespace each), or while the loopback load runs.
check_run ends-by-itself none 0 - 0 responders 3
check_run responders-sigterm TERM 130 '^bench: responders=' 32 responders 30
check_run responders-sigint INT 130 '^bench: responders=' 32 responders 30
check_run sustained-sigterm TERM 130 '^bench: 120 s of known-word load' 0 sustained
