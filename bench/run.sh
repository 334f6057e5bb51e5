#!/usr/bin/env bash
# make bench: builds in Release, starts pelorin beside its yardsticks and
# prints one table of throughput ratios, CPU per request, latency, start-up
# time and memory. Every throughput figure is a ratio against a yardstick
# measured in the same run, interleaved, as the median of several rounds: the
# machine is shared and the same loop varies up to 3x from run to run.
#
#   bash bench/run.sh            the table (and the window plot), then the same
#                                requests against the pelorin of BASELINE_REF and
#                                an honest client's latency under a forged flood
#   bash bench/run.sh compare    only the comparison with BASELINE_REF and the flood
#   bash bench/run.sh sustained  120 s of known-word load, counting false
#                                "service down" lines and TIME_WAIT sockets
#   bash bench/run.sh profile    perf and callgrind profiles of each path
#   bash bench/run.sh responders [N]  how many of N responders (300) on one
#                                bridge one broadcast lists: pelorin-ask --all,
#                                pelorin_find_all and BASELINE_REF's pelorin-ask
#   bash bench/run.sh library [N]  libpelorin against pelorin-ask, today's and
#                                BASELINE_REF's: the time to the first answer on
#                                loopback, then the responders of N (300)
#
# Environment: ROUNDS (5), SECS per throughput run (2), JOBS (2), BASELINE_REF
# (6a396e9: the pelorin compared against, built from a git worktree in
# build/bench/baseline-src), FLOOD_ROUNDS (3), FLOOD_RATE (forged requests a
# second, 800), RESPONDERS (300, for the table's responders count), ASKS
# (asks per client and round of the first-answer rows, 200),
# BENCH_PROGRAMS (a build tree with the tests on, make test's build/test:
# its programs are used and nothing is installed or built), BENCH_OUT (where
# the results go, build/bench/results).
# All traffic stays on loopback or inside network namespaces created here,
# named pelbench-<role>-<pid of this script>. Every process started here is
# stopped and every namespace deleted on the way out, also on SIGINT and
# SIGTERM; bench/cleanup-test.sh holds that.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE=${1:-table}
ROUNDS=${ROUNDS:-5}
SECS=${SECS:-2}
BASELINE_REF=${BASELINE_REF:-6a396e9}
FLOOD_ROUNDS=${FLOOD_ROUNDS:-3}
FLOOD_RATE=${FLOOD_RATE:-800}
BUILD=build/bench
OUT=${BENCH_OUT:-$BUILD/results}
T0=$(date +%s)
# Long load runs must leave the shared machine usable; children inherit this.
renice -n 10 $$ >/dev/null 2>&1 || true

if [ -n "${BENCH_PROGRAMS:-}" ]; then
  BUILD=$(cd "$BENCH_PROGRAMS" && pwd)
  PELORIN=$BUILD/pelorin
  TOOLS=$BUILD/bench-tools
  [ -x "$TOOLS/loadgen" ] || TOOLS=$BUILD/bench/tools
else
  bash scripts/install-deps.sh libbenchmark-dev
  bash scripts/install-deps.sh dnsmasq-base gnuplot-nox || echo "bench: going on without dnsmasq or gnuplot" >&2
  [ "$MODE" = profile ] && bash scripts/install-deps.sh linux-perf valgrind

  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPELORIN_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-2}" >/dev/null
  PELORIN=$PWD/$BUILD/pelorin
  TOOLS=$PWD/$BUILD/bench/tools
  BUILD=$PWD/$BUILD
fi
ASK=$BUILD/client/pelorin-ask
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# The pelorin of BASELINE_REF, built in Release from a worktree of its own
# (kept for the next run); the checkout itself is not touched.
BASELINE=
build_baseline() {
  local src=build/bench/baseline-src commit
  commit=$(git rev-parse --verify -q "$BASELINE_REF^{commit}" 2>/dev/null) ||
    { echo "bench: no commit $BASELINE_REF here; no baseline rows" >&2; return 0; }
  git worktree prune
  if [ -e "$src" ] && [ "$(git -C "$src" rev-parse HEAD 2>/dev/null)" != "$commit" ]; then
    git worktree remove --force "$src" 2>/dev/null || rm -rf "$src"
    git worktree prune
  fi
  [ -e "$src" ] || git worktree add --detach "$src" "$commit" >/dev/null 2>&1
  cmake -S "$src" -B build/bench/baseline -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench/baseline -j "${JOBS:-2}" --target pelorin >/dev/null
  BASELINE=$PWD/build/bench/baseline/pelorin
}

# --- processes, ports, namespaces -----------------------------------------

WORK=$(mktemp -d -t pelorin-bench.XXXXXX)
PIDS=()
NS_S=pelbench-s-$$
NS_C=pelbench-c-$$
NETNS=0
# The flood: a server, an attacker on one link, an honest client on another.
NS_FS=pelbench-fs-$$
NS_FA=pelbench-fa-$$
NS_FC=pelbench-fc-$$
FLOODNS=0
# The many-responder LAN: a hub with the bridge, an asker, one per responder.
RESPNS=()
# Stops every process started here: SIGTERM, up to 5 s to go, then SIGKILL.
# A process that has ended is reaped at once, so none is waited for blindly.
stop_all() {
  local p state left=("${PIDS[@]}") next
  for p in "${left[@]}"; do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 50); do
    next=()
    for p in "${left[@]}"; do
      { read -r _ _ state _ <"/proc/$p/stat"; } 2>/dev/null || state=Z
      if [ "$state" = Z ]; then wait "$p" 2>/dev/null || true; else next+=("$p"); fi
    done
    left=("${next[@]}")
    [ ${#left[@]} -gt 0 ] || break
    sleep 0.1
  done
  for p in "${left[@]}"; do kill -KILL "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  PIDS=()
}
cleanup() {
  # Neither a second interrupt nor a failing command may cut it short.
  trap '' INT TERM
  set +e
  stop_all
  if [ "$NETNS" = 1 ]; then ip netns del "$NS_C" 2>/dev/null || true; ip netns del "$NS_S" 2>/dev/null || true; fi
  if [ "$FLOODNS" = 1 ]; then for ns in "$NS_FA" "$NS_FC" "$NS_FS"; do ip netns del "$ns" 2>/dev/null || true; done; fi
  for ns in "${RESPNS[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Namespaces of earlier runs that were killed outright (SIGKILL, a crash):
# those whose script is gone.
if [ "$(id -u)" = 0 ]; then
  for ns in $(ip netns list 2>/dev/null | sed -n 's/^\(pelbench-[a-z0-9]*-\([0-9]*\)\)\( .*\)\{0,1\}$/\1 \2/p' |
    while read -r name owner; do [ "$owner" = $$ ] || [ -d "/proc/$owner" ] || echo "$name"; done); do
    ip netns del "$ns" 2>/dev/null || true
  done
fi

# A block of 20 ports that no socket uses, below the ephemeral range so that
# no connection (the probes' own included) can take one of them meanwhile.
BASE=
for b in 21100 21300 21500 21700 21900 22100 22300 22500; do
  if [ -z "$(ss -Htuan "( sport >= :$b and sport < :$((b + 20)) )" 2>/dev/null)" ]; then BASE=$b; break; fi
done
[ -n "$BASE" ] || { echo "bench: no free port block" >&2; exit 1; }
P_PEL=$BASE; P_FLOOR=$((BASE + 1)); P_RONLY=$((BASE + 2)); P_BARE=$((BASE + 3))
P_BARE_RO=$((BASE + 4)); P_DNS=$((BASE + 5)); P_PEL1K=$((BASE + 6)); P_BASEL=$((BASE + 7))
SINK=$((BASE + 10)); CLOSED=$((BASE + 11))
DNS_NAME=bench.pelorin.test

# Runs a server in the background (optionally in a namespace) and records its pid.
start() { "$@" & PIDS+=($!); LAST=$!; }
in_ns() { ip netns exec "$@"; }

# Waits until UDP port $1 is bound (in namespace $2 when given).
wait_udp() {
  for _ in $(seq 100); do
    if [ -n "$( (if [ -n "${2:-}" ]; then in_ns "$2" ss -Hlun "sport = :$1"; else ss -Hlun "sport = :$1"; fi) 2>/dev/null)" ]; then return 0; fi
    sleep 0.05
  done
  echo "bench: nothing listens on udp port $1" >&2; exit 1
}

# Waits until TCP port $1 listens (in namespace $2 when given).
wait_tcp() {
  for _ in $(seq 100); do
    if [ -n "$( (if [ -n "${2:-}" ]; then in_ns "$2" ss -Hltn "sport = :$1"; else ss -Hltn "sport = :$1"; fi) 2>/dev/null)" ]; then return 0; fi
    sleep 0.05
  done
  echo "bench: nothing listens on tcp port $1" >&2; exit 1
}

# Every responder must answer the known word before anything is measured.
# A few rounds, as a responder just started at nice 10 on a busy machine
# may not be scheduled in time for the first one.
check_answers() {  # port [netns host]
  local line round
  for round in 1 2 3 4 5; do
    if [ -n "${2:-}" ]; then
      line=$(ip netns exec "$2" "$TOOLS/loadgen" --host "$3" --port "$1" --word alpha --expect SERVER_IP: --count 20 --timeout-ms 1000 || true)
    else
      line=$(lg --port "$1" --word alpha --expect SERVER_IP: --count 20 --timeout-ms 1000)
    fi
    [ "$(field answered "$line")" != 20 ] || return 0
    [ "$round" = 5 ] || sleep 0.2
  done
  echo "bench: udp port $1 does not answer: $line" >&2; exit 1
}

write_config() {  # dir port
  mkdir -p "$1"
  printf 'server_port: %s\nservices:\n  alpha: %s\n  gone: %s\n' "$2" "$SINK" "$CLOSED" >"$1/config.yaml"
}

start_pelorin() {  # dir [netns] [binary]
  local bin=${3:-$PELORIN}
  if [ -n "${2:-}" ]; then
    start ip netns exec "$2" sh -c 'cd "$1" && exec "$2" >/dev/null 2>pelorin.err' sh "$1" "$bin"
  else
    start sh -c 'cd "$1" && exec "$2" >/dev/null 2>pelorin.err' sh "$1" "$bin"
  fi
}

# --- measuring --------------------------------------------------------------

lg() { "$TOOLS/loadgen" "$@" || true; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
median() { awk 'NF' | sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Results are kept one line per run in $OUT/<row>.<target>.
record() { echo "$3" >>"$OUT/$1.$2"; }
col() { [ -f "$OUT/$1.$2" ] || { echo -; return; }; while read -r l; do field "$3" "$l"; done <"$OUT/$1.$2" | median; }
# Median over rounds of the per-round ratio of a field of two targets (the
# second target's field may differ: $5).
ratio() {
  [ -f "$OUT/$1.$2" ] && [ -f "$OUT/$1.$3" ] || { echo -; return; }
  paste -d'|' "$OUT/$1.$2" "$OUT/$1.$3" | while IFS='|' read -r a b; do
    awk -v x="$(field "$4" "$a")" -v y="$(field "${5:-$4}" "$b")" 'BEGIN {if (y > 0) printf "%.3f\n", x / y}'
  done | median
}

# The library's rows: build_baseline_ask, run_library_first, ask_responders.
. bench/library.sh

# --- the modes ------------------------------------------------------------------

setup_host() {
  write_config "$WORK/pel" "$P_PEL"
  start "$TOOLS/tcp_sink" --port "$SINK"
  start_pelorin "$WORK/pel"; PID_PEL=$LAST
  start sh -c 'exec "$1" --port "$2" --service "alpha:$3" --service "gone:$4" >/dev/null 2>/dev/null' sh \
    "$TOOLS/floor_responder" "$P_FLOOR" "$SINK" "$CLOSED"; PID_FLOOR=$LAST
  start sh -c 'exec "$1" --port "$2" --service "alpha:$3" --only alpha >/dev/null' sh \
    "$TOOLS/floor_responder" "$P_RONLY" "$SINK"; PID_RONLY=$LAST
  start "$TOOLS/bare_responder" --port "$P_BARE"; PID_BARE=$LAST
  start "$TOOLS/bare_responder" --port "$P_BARE_RO" --recv-only; PID_BARE_RO=$LAST
  PID_DNS=
  if command -v dnsmasq >/dev/null; then
    start dnsmasq -k --conf-file=/dev/null --port="$P_DNS" --listen-address=127.0.0.1 --bind-interfaces \
      --no-resolv --no-hosts --host-record="$DNS_NAME,10.0.0.1" --user=root --pid-file=
    PID_DNS=$LAST
  fi
  PID_BASEL=
  if [ -n "$BASELINE" ]; then
    write_config "$WORK/base" "$P_BASEL"
    start_pelorin "$WORK/base" "" "$BASELINE"; PID_BASEL=$LAST
  fi
  wait_tcp "$SINK"
  for p in "$P_PEL" "$P_FLOOR" "$P_RONLY" "$P_BARE" "$P_BARE_RO"; do wait_udp "$p"; done
  [ -z "$PID_DNS" ] || wait_udp "$P_DNS"
  [ -z "$PID_BASEL" ] || { wait_udp "$P_BASEL"; check_answers "$P_BASEL"; }
  for p in "$P_PEL" "$P_FLOOR" "$P_RONLY" "$P_BARE"; do check_answers "$p"; done
}

# A client namespace and a server namespace joined by a veth pair, so the
# client reaches pelorin as a LAN host would.
setup_netns() {
  [ "$(id -u)" = 0 ] && ip netns list >/dev/null 2>&1 || { echo "bench: not root, no veth rows" >&2; return 0; }
  NETNS=1; ip netns add "$NS_S"; ip netns add "$NS_C"
  ip link add "pbs$$" netns "$NS_S" type veth peer name "pbc$$" netns "$NS_C"
  ip -n "$NS_S" addr add 10.199.77.1/24 dev "pbs$$"; ip -n "$NS_C" addr add 10.199.77.2/24 dev "pbc$$"
  ip -n "$NS_S" addr add fd00:199:77::1/64 dev "pbs$$" nodad; ip -n "$NS_C" addr add fd00:199:77::2/64 dev "pbc$$" nodad
  for ns in "$NS_S" "$NS_C"; do ip -n "$ns" link set lo up; done
  ip -n "$NS_S" link set "pbs$$" up; ip -n "$NS_C" link set "pbc$$" up
  write_config "$WORK/pelns" "$P_PEL"
  start ip netns exec "$NS_S" "$TOOLS/tcp_sink" --port "$SINK"
  start_pelorin "$WORK/pelns" "$NS_S"; PID_PELNS=$LAST
  start ip netns exec "$NS_S" sh -c 'exec "$1" --port "$2" --service "alpha:$3" >/dev/null' sh \
    "$TOOLS/floor_responder" "$P_FLOOR" "$SINK"; PID_FLOORNS=$LAST
  PID_BASELNS=
  if [ -n "$BASELINE" ]; then
    write_config "$WORK/basens" "$P_BASEL"
    start_pelorin "$WORK/basens" "$NS_S" "$BASELINE"; PID_BASELNS=$LAST
  fi
  wait_tcp "$SINK" "$NS_S"; wait_udp "$P_PEL" "$NS_S"; wait_udp "$P_FLOOR" "$NS_S"
  check_answers "$P_PEL" "$NS_C" 10.199.77.1; check_answers "$P_FLOOR" "$NS_C" 10.199.77.1
  check_answers "$P_PEL" "$NS_C" fd00:199:77::1
  [ -z "$PID_BASELNS" ] || { wait_udp "$P_BASEL" "$NS_S"; check_answers "$P_BASEL" "$NS_C" 10.199.77.1; }
}

# The flood: pelorin (this build and the baseline, each on its port) in a
# server namespace; an attacker on one link forges requests from addresses
# of that link's subnets that no host owns, so every reply waits for an
# address resolution that fails after about 3 s and holds the server
# socket's send buffer meanwhile; an honest client on a second link asks.
setup_flood() {
  [ "$(id -u)" = 0 ] && ip netns list >/dev/null 2>&1 || { echo "bench: not root, no flood rows" >&2; return 0; }
  local ns
  FLOODNS=1
  for ns in "$NS_FS" "$NS_FA" "$NS_FC"; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
  ip link add "pfa$$" netns "$NS_FS" type veth peer name "pfx$$" netns "$NS_FA"
  ip link add "pfc$$" netns "$NS_FS" type veth peer name "pfy$$" netns "$NS_FC"
  ip -n "$NS_FS" addr add 10.199.80.1/24 dev "pfa$$"; ip -n "$NS_FA" addr add 10.199.80.2/24 dev "pfx$$"
  ip -n "$NS_FS" addr add fd00:199:80::1/64 dev "pfa$$" nodad; ip -n "$NS_FA" addr add fd00:199:80::2/64 dev "pfx$$" nodad
  ip -n "$NS_FS" addr add 10.199.81.1/24 dev "pfc$$"; ip -n "$NS_FC" addr add 10.199.81.2/24 dev "pfy$$"
  for l in "$NS_FS pfa$$" "$NS_FS pfc$$" "$NS_FA pfx$$" "$NS_FC pfy$$"; do set -- $l; ip -n "$1" link set "$2" up; done
  write_config "$WORK/flood-new" "$P_PEL"
  start ip netns exec "$NS_FS" "$TOOLS/tcp_sink" --port "$SINK"
  start_pelorin "$WORK/flood-new" "$NS_FS"; PID_FLOOD_NEW=$LAST
  wait_tcp "$SINK" "$NS_FS"; wait_udp "$P_PEL" "$NS_FS"; check_answers "$P_PEL" "$NS_FC" 10.199.81.1
  if [ -n "$BASELINE" ]; then
    write_config "$WORK/flood-base" "$P_BASEL"
    start_pelorin "$WORK/flood-base" "$NS_FS" "$BASELINE"
    wait_udp "$P_BASEL" "$NS_FS"; check_answers "$P_BASEL" "$NS_FC" 10.199.81.1
  fi
}

known() {  # row port pid target [netns]
  local host=127.0.0.1 pre=()
  [ -z "${5:-}" ] || { host=10.199.77.1; pre=(ip netns exec "$5"); }
  record "$1" "$4" "$("${pre[@]}" "$TOOLS/loadgen" --host $host --port "$2" --word alpha --expect SERVER_IP: \
    --window 32 --duration "$SECS" --pid "$3" || true)"
  record "$1-lat" "$4" "$("${pre[@]}" "$TOOLS/loadgen" --host $host --port "$2" --word alpha --expect SERVER_IP: \
    --window 1 --duration 1 --pid "$3" || true)"
}
drain() {  # row port pid target word burst
  record "$1" "$4" "$(lg --port "$2" --word "$5" --burst "$6" --marker alpha --window 2 --duration "$SECS" --pid "$3")"
}

run_rows() {
  rm -f "$OUT"/*.pelorin "$OUT"/*.yard "$OUT"/*.dnsmasq "$OUT"/*.bare
  lg --port "$P_PEL" --word alpha --count 2000 >/dev/null  # warm-up
  for r in $(seq "$ROUNDS"); do
    echo "bench: round $r of $ROUNDS" >&2
    # Alternate who goes first so that drift in the machine's load is shared.
    if [ $((r % 2)) = 1 ]; then a=pelorin; else a=yard; fi
    for t in $a $([ $a = pelorin ] && echo yard || echo pelorin); do
      if [ $t = pelorin ]; then
        known known-lo "$P_PEL" "$PID_PEL" pelorin
        [ "$NETNS" = 0 ] || known known-ns "$P_PEL" "$PID_PELNS" pelorin "$NS_C"
        drain unknown "$P_PEL" "$PID_PEL" pelorin nope 120
        record unknown-cpu pelorin "$(lg --port "$P_PEL" --word nope --no-reply --rate 20000 --duration "$SECS" --pid "$PID_PEL")"
        drain down "$P_PEL" "$PID_PEL" pelorin gone 16
      else
        known known-lo "$P_FLOOR" "$PID_FLOOR" yard
        [ "$NETNS" = 0 ] || known known-ns "$P_FLOOR" "$PID_FLOORNS" yard "$NS_C"
        drain unknown "$P_RONLY" "$PID_RONLY" yard nope 120
        record unknown-cpu yard "$(lg --port "$P_BARE_RO" --word nope --no-reply --rate 20000 --duration "$SECS" --pid "$PID_BARE_RO")"
        drain down "$P_FLOOR" "$PID_FLOOR" yard gone 16
        [ -z "$PID_DNS" ] || record unknown dnsmasq \
          "$(lg --port "$P_DNS" --dns "$DNS_NAME" --window 32 --duration "$SECS" --pid "$PID_DNS")"
        record bare bare "$(lg --port "$P_BARE" --word alpha --window 32 --duration "$SECS" --pid "$PID_BARE")"
      fi
    done
  done
}

# This build against the baseline, row by row, the two alternating who goes
# first; CPU per request from schedstat.
run_baseline_rows() {
  [ -n "$BASELINE" ] || return 0
  rm -f "$OUT"/cmp-*.new "$OUT"/cmp-*.base
  lg --port "$P_BASEL" --word alpha --count 2000 >/dev/null  # warm-up
  local r t order
  for r in $(seq "$ROUNDS"); do
    echo "bench: against $BASELINE_REF, round $r of $ROUNDS" >&2
    if [ $((r % 2)) = 1 ]; then order="new base"; else order="base new"; fi
    for row in cmp-lo cmp-v4 cmp-v6 cmp-unknown; do
      for t in $order; do
        local port=$P_PEL pid=$PID_PEL pidns=${PID_PELNS:-}
        [ $t = new ] || { port=$P_BASEL; pid=$PID_BASEL; pidns=${PID_BASELNS:-}; }
        case $row in
        cmp-lo) record $row $t "$(lg --port "$port" --word alpha --expect SERVER_IP: --window 32 --duration "$SECS" --pid "$pid")" ;;
        cmp-v4 | cmp-v6)
          [ "$NETNS" = 1 ] && [ -n "$pidns" ] || continue
          local host=10.199.77.1
          [ $row = cmp-v4 ] || host=fd00:199:77::1
          record $row $t "$(ip netns exec "$NS_C" "$TOOLS/loadgen" --host $host --port "$port" --word alpha \
            --expect SERVER_IP: --window 32 --duration "$SECS" --pid "$pidns" || true)" ;;
        cmp-unknown) record $row $t "$(lg --port "$port" --word nope --no-reply --rate 20000 --duration "$SECS" --pid "$pid")" ;;
        esac
      done
    done
  done
}

# The honest client: 50 requests at 10 a second, each from its own socket,
# with no flood and then while the flood runs; both builds in each round.
run_flood_rows() {
  [ "$FLOODNS" = 1 ] || return 0
  rm -f "$OUT"/flood.new "$OUT"/flood.base "$OUT"/flood-quiet.new "$OUT"/flood-quiet.base "$OUT"/forged-*.txt
  local r t order port half=$((FLOOD_RATE / 2))
  ask() { ip netns exec "$NS_FC" "$TOOLS/paced_asker" --host 10.199.81.1 --port "$1" --word alpha \
    --expect SERVER_IP: --rate 10 --count 50 --timeout-ms 2000 || true; }
  for r in $(seq "$FLOOD_ROUNDS"); do
    echo "bench: flood, round $r of $FLOOD_ROUNDS" >&2
    if [ $((r % 2)) = 1 ]; then order="new base"; else order="base new"; fi
    for t in $order; do
      port=$P_PEL
      if [ $t = base ]; then [ -n "$BASELINE" ] || continue; port=$P_BASEL; fi
      record flood-quiet $t "$(ask "$port")"
      # IPv4 sources from the attacker's /24 and IPv6 sources from its /64,
      # none of them owned; the flood runs 2 s before and after the asking.
      ip netns exec "$NS_FA" "$TOOLS/forge_flood" --to 10.199.80.1 --port "$port" --from 10.199.80.0/24 \
        --skip 10.199.80.1 --skip 10.199.80.2 --rate "$half" --seconds 9 --payload alpha \
        >>"$OUT/forged-v4.txt" 2>&1 &
      local f4=$!
      ip netns exec "$NS_FA" "$TOOLS/forge_flood" --to fd00:199:80::1 --port "$port" --from fd00:199:80::100/120 \
        --rate "$half" --seconds 9 --payload alpha >>"$OUT/forged-v6.txt" 2>&1 &
      local f6=$!
      PIDS+=($f4 $f6)
      sleep 2
      record flood $t "$(ask "$port")"
      wait $f4 $f6 || true
      # Let the failed resolutions let go of what they held.
      sleep 4
    done
  done
}

window_sweep() {
  : >"$OUT/window.dat"
  echo "# window pelorin floor dnsmasq (replies/s, known word or A query, loopback)" >>"$OUT/window.dat"
  for w in 1 2 4 8 16 32 64 128; do
    p=$(field replies_per_s "$(lg --port "$P_PEL" --word alpha --window $w --duration 1)")
    f=$(field replies_per_s "$(lg --port "$P_FLOOR" --word alpha --window $w --duration 1)")
    d=NaN
    [ -z "$PID_DNS" ] || d=$(field replies_per_s "$(lg --port "$P_DNS" --dns "$DNS_NAME" --window $w --duration 1)")
    echo "$w ${p:-NaN} ${f:-NaN} ${d:-NaN}" >>"$OUT/window.dat"
  done
  if command -v gnuplot >/dev/null; then
    gnuplot -e "datafile='$OUT/window.dat'; outfile='$OUT/window.png'" bench/window.gp
  fi
}

footprint() {
  # Start-up: exec until the report's closing line, median of 20.
  STARTUP=$(field median_ms "$("$TOOLS/startup_time" "$PELORIN" "$WORK/start" 20 \
    "$(printf -- '-%.0s' $(seq 50))" 2>/dev/null || true)")
  # Peak RSS with 1,000 services, after traffic to several of them.
  mkdir -p "$WORK/p1k"
  { echo "server_port: $P_PEL1K"; echo "services:"; echo "  alpha: $SINK"
    for i in $(seq 999); do echo "  service-$i-of-the-thousand: $((20000 + i))"; done; } >"$WORK/p1k/config.yaml"
  start_pelorin "$WORK/p1k"; local pid=$LAST
  wait_udp "$P_PEL1K"
  lg --port "$P_PEL1K" --word alpha --window 32 --count 20000 >/dev/null
  lg --port "$P_PEL1K" --word service-7-of-the-thousand --burst 50 --marker alpha --window 1 --count 4 >/dev/null
  lg --port "$P_PEL1K" --word nope --burst 100 --marker alpha --window 2 --count 200 >/dev/null
  PEAK_1K=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  # Growth over 1,000,000 requests: 900,000 unknown words and 100,000 known
  # words from loopback (each one probes and lists the interfaces).
  local before after
  before=$(awk '/VmRSS/ {print $2}' "/proc/$PID_PEL/status")
  lg --port "$P_PEL" --word nope --burst 180 --marker alpha --window 1 --count 5000 --timeout-ms 200 >/dev/null  # 905,000
  lg --port "$P_PEL" --word alpha --window 32 --count 95000 >/dev/null
  after=$(awk '/VmRSS/ {print $2}' "/proc/$PID_PEL/status")
  RSS_BEFORE=$before; RSS_AFTER=$after; RSS_GROWTH=$((after - before))
  # Configuration load: the YAML decoder against libyaml's bare event parse.
  CONFIG_RATIO=-
  if [ -x "$BUILD/bench/config_load_bench" ]; then
    "$BUILD/bench/config_load_bench" --benchmark_color=false >"$OUT/config_load_bench.txt" 2>&1 || true
    CONFIG_RATIO=$(sed -n 's/.*decode \/ bare parse[^:]*: //p' "$OUT/config_load_bench.txt" | tail -1)
  fi
}

print_table() {
  local lat
  lat() { echo "$(col "$1-lat" "$2" p50_us) / $(col "$1-lat" "$2" p99_us) / $(col "$1-lat" "$2" p999_us)"; }
  echo
  echo "pelorin bench: $(nproc) cores, $ROUNDS interleaved rounds of ${SECS} s, medians; $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "| path | yardstick | pelorin /s | yardstick /s | ratio | CPU µs/datagram pelorin | yardstick | latency µs p50 / p99 / p99.9 (window 1) pelorin | yardstick |"
  echo "|---|---|---:|---:|---:|---:|---:|---|---|"
  row_known() {  # row title yardstick
    echo "| $2 | $3 | $(col "$1" pelorin replies_per_s) | $(col "$1" yard replies_per_s) | $(ratio "$1" pelorin yard replies_per_s) | $(col "$1" pelorin sched_us_per_dgram) | $(col "$1" yard sched_us_per_dgram) | $(lat "$1" pelorin) | $(lat "$1" yard) |"
  }
  row_known known-lo "known word, loopback sender (window 32)" "floor + getifaddrs"
  [ "$NETNS" = 0 ] || row_known known-ns "known word, veth sender in a netns (window 32)" "floor"
  echo "| unknown word, bursts of 120 + marker (datagrams) | receive-only loop | $(col unknown pelorin consumed_per_s) | $(col unknown yard consumed_per_s) | $(ratio unknown pelorin yard consumed_per_s) | $(col unknown pelorin sched_us_per_dgram) | $(col unknown yard sched_us_per_dgram) | | |"
  echo "| unknown word at a fixed 20k/s (ratio of CPU) | bare receive-only | $(col unknown-cpu pelorin consumed_per_s) | $(col unknown-cpu yard consumed_per_s) | $(ratio unknown-cpu pelorin yard sched_us_per_dgram) | $(col unknown-cpu pelorin sched_us_per_dgram) | $(col unknown-cpu yard sched_us_per_dgram) | | |"
  [ -z "$PID_DNS" ] || echo "| unknown word (datagrams) vs dnsmasq A answers (window 32) | dnsmasq | $(col unknown pelorin consumed_per_s) | $(col unknown dnsmasq replies_per_s) | $(ratio unknown pelorin dnsmasq consumed_per_s replies_per_s) | $(col unknown pelorin sched_us_per_dgram) | $(col unknown dnsmasq sched_us_per_dgram) | | |"
  echo "| down word, bursts of 16 + marker (datagrams) | floor | $(col down pelorin consumed_per_s) | $(col down yard consumed_per_s) | $(ratio down pelorin yard consumed_per_s) | $(col down pelorin sched_us_per_dgram) | $(col down yard sched_us_per_dgram) | | |"
  echo "| bare datagram turn (recvfrom + 25-byte sendto) | — | | $(col bare bare replies_per_s) | | | $(col bare bare sched_us_per_dgram) | | |"
  echo
  echo "| footprint | value |"
  echo "|---|---:|"
  echo "| exec → start-up report complete (ms, median of 20) | ${STARTUP:--} |"
  echo "| peak RSS with 1,000 services (VmHWM, KiB) | ${PEAK_1K:--} |"
  echo "| RSS over 1,000,000 requests (KiB before → after, growth) | $RSS_BEFORE → $RSS_AFTER ($RSS_GROWTH) |"
  echo "| 10,000-service config load / bare libyaml event parse (median CPU) | ${CONFIG_RATIO:--} |"
  echo
  echo "service-down lines written by pelorin during the run: $(grep -c '🔌.*alpha' "$WORK/pel/pelorin.err" || true) for the up service (must be 0)"
}

# Per-round ratios of a field, new over baseline, comma-separated.
ratios() {  # row field
  [ -f "$OUT/$1.new" ] && [ -f "$OUT/$1.base" ] || { echo -; return; }
  paste -d'|' "$OUT/$1.new" "$OUT/$1.base" | while IFS='|' read -r a b; do
    awk -v x="$(field "$2" "$a")" -v y="$(field "$2" "$b")" 'BEGIN {if (y > 0) printf "%.3f\n", x / y}'
  done | paste -sd, - | sed 's/,/, /g'
}

print_baseline_table() {
  [ -n "$BASELINE" ] || { echo; echo "(no baseline rows: $BASELINE_REF could not be built)"; return 0; }
  echo
  echo "This build against $BASELINE_REF ($(git rev-parse --short "$BASELINE_REF^{commit}")), CPU per request (schedstat), $ROUNDS interleaved rounds of ${SECS} s:"
  echo
  echo "| path | CPU µs/request new | baseline | ratio new/baseline (median) | per round | replies /s new | baseline |"
  echo "|---|---:|---:|---:|---|---:|---:|"
  row_cmp() {  # row title rate-field
    [ -f "$OUT/$1.new" ] || return 0
    echo "| $2 | $(col "$1" new sched_us_per_dgram) | $(col "$1" base sched_us_per_dgram) | $(ratio "$1" new base sched_us_per_dgram) | $(ratios "$1" sched_us_per_dgram) | $(col "$1" new "$3") | $(col "$1" base "$3") |"
  }
  row_cmp cmp-v4 "known word, IPv4 sender over veth (route probe), window 32" replies_per_s
  row_cmp cmp-lo "known word, loopback sender (interface scoring), window 32" replies_per_s
  row_cmp cmp-v6 "known word, IPv6 sender over veth, window 32" replies_per_s
  row_cmp cmp-unknown "unknown word at a fixed 20k/s" consumed_per_s
}

print_flood_table() {
  [ "$FLOODNS" = 1 ] || return 0
  local sent4 sent6
  sent4=$(awk '/^sent/ {s += $2; n++} END {if (n) printf "%.0f", s / n / 9}' "$OUT/forged-v4.txt" 2>/dev/null)
  sent6=$(awk '/^sent/ {s += $2; n++} END {if (n) printf "%.0f", s / n / 9}' "$OUT/forged-v6.txt" 2>/dev/null)
  echo
  echo "Honest client on a second link, 50 requests at 10/s (timeout 2 s), $FLOOD_ROUNDS rounds, medians;"
  echo "flood: ${sent4:--} forged IPv4 + ${sent6:--} forged IPv6 requests a second from absent on-link addresses:"
  echo
  echo "| pelorin | flood | answered of 50 | latency µs p50 | p99 | slowest | per round answered, p99 µs |"
  echo "|---|---|---:|---:|---:|---:|---|"
  local row t name
  for row in flood-quiet flood; do
    for t in new base; do
      [ -f "$OUT/$row.$t" ] || continue
      name="this build"; [ $t = new ] || name=$BASELINE_REF
      local per
      per=$(while read -r l; do p=$(field p99_us "$l"); echo "$(field answered "$l"), ${p:--}"; done <"$OUT/$row.$t" | paste -sd';' - | sed 's/;/; /g')
      echo "| $name | $([ $row = flood ] && echo yes || echo no) | $(col $row $t answered) | $(col $row $t p50_us) | $(col $row $t p99_us) | $(col $row $t max_us) | $per |"
    done
  done
}

# N responders, each a tiny_responder in a namespace of its own, on one
# bridge with an asker; one broadcast with each client of ask_responders.
# Prints how many of N were listed and how many replies the kernel said it
# dropped (also in responders.txt). Runs in this shell, never in a
# pipeline's subshell, so that the clean-up sees what it starts.
run_responders() {  # N
  local n=$1 hub=pelbench-rh-$$ asker=pelbench-ra-$$ i ns out listed dropped
  [ "$(id -u)" = 0 ] && ip netns list >/dev/null 2>&1 || { echo "bench: not root, no responders row" >&2; return 0; }
  : >"$OUT/responders.txt"
  RESPNS+=("$hub" "$asker"); ip netns add "$hub"; ip netns add "$asker"
  ip -n "$hub" link add br0 type bridge; ip -n "$hub" link set br0 up
  ip -n "$hub" link add va type veth peer name eth0 netns "$asker"
  ip -n "$hub" link set va master br0 up
  ip -n "$asker" -batch - <<<"addr add 10.200.255.1/16 brd + dev eth0
link set eth0 up
link set lo up
route add default dev eth0"
  for i in $(seq "$n"); do
    ns=pelbench-r$i-$$
    RESPNS+=("$ns"); ip netns add "$ns"
    ip -n "$hub" -batch - <<<"link add v$i type veth peer name eth0 netns $ns
link set v$i master br0 up"
    ip -n "$ns" -batch - <<<"addr add 10.200.$((i / 250)).$((i % 250 + 1))/16 brd + dev eth0
link set eth0 up"
    # Its output goes nowhere: a responder holding this script's stdout would
    # keep a pipe reading it open for ever.
    start ip netns exec "$ns" "$TOOLS/tiny_responder" --port 9999 \
      --reply "SERVER_IP:10.200.$((i / 250)).$((i % 250 + 1)):8080" >/dev/null 2>&1
  done
  for i in $(seq "$n"); do wait_udp 9999 "pelbench-r$i-$$" >/dev/null; done
  ask_responders "$n" "$asker"
}

case "$MODE" in
responders)
  # With BENCH_PROGRAMS nothing is built: no baseline rows.
  [ -n "${BENCH_PROGRAMS:-}" ] || { build_baseline; build_baseline_ask; }
  run_responders "${2:-300}"
  echo "took $(($(date +%s) - T0)) s"
  ;;
library)
  build_baseline
  build_baseline_ask
  setup_host
  run_library_first
  print_library_first | tee "$OUT/library.md"
  run_responders "${2:-300}" >"$WORK/responders.md"
  tee -a "$OUT/library.md" <"$WORK/responders.md"
  echo "took $(($(date +%s) - T0)) s"
  ;;
table)
  build_baseline
  build_baseline_ask
  setup_host
  setup_netns
  mkdir -p "$WORK/start"; write_config "$WORK/start" 0
  run_rows
  window_sweep
  footprint
  run_baseline_rows
  setup_flood
  run_flood_rows
  run_library_first
  { print_table; print_baseline_table; print_flood_table; print_library_first; } | tee "$OUT/table.md"
  run_responders "${RESPONDERS:-300}" >"$WORK/responders.md"
  tee -a "$OUT/table.md" <"$WORK/responders.md"
  { echo; echo "make bench took $(($(date +%s) - T0)) s"; } | tee -a "$OUT/table.md"
  ;;
compare)
  build_baseline
  setup_host
  setup_netns
  run_baseline_rows
  setup_flood
  run_flood_rows
  { print_baseline_table; print_flood_table; echo; echo "took $(($(date +%s) - T0)) s"; } | tee "$OUT/compare.md"
  ;;
sustained)
  setup_host
  echo "bench: 120 s of known-word load from loopback (window 32)" >&2
  : >"$OUT/time_wait.txt"
  # Its sleep goes with it when the clean-up stops it.
  ( trap 'kill $! 2>/dev/null; exit 0' TERM
    for _ in $(seq 12); do sleep 10 & wait $!; ss -Htan state time-wait | wc -l >>"$OUT/time_wait.txt"; done ) &
  sampler=$!
  PIDS+=($sampler)
  # In the background, so that a SIGTERM meanwhile is acted on at once (bash
  # defers it while a command in the foreground runs).
  "$TOOLS/loadgen" --port "$P_PEL" --word alpha --expect SERVER_IP: --window 32 --duration 120 --timeout-ms 1000 \
    --pid "$PID_PEL" >"$WORK/sustained.txt" &
  PIDS+=($!)
  wait $! || true
  wait $sampler || true
  cat "$WORK/sustained.txt"
  echo "TIME_WAIT sockets sampled every 10 s: $(tr '\n' ' ' <"$OUT/time_wait.txt")"
  echo "ephemeral port range: $(sysctl -n net.ipv4.ip_local_port_range | tr '\t' '-'), tcp_tw_reuse=$(sysctl -n net.ipv4.tcp_tw_reuse)"
  echo "service-down lines for the up service: $(grep -c '🔌' "$WORK/pel/pelorin.err" || true)"
  echo "took $(($(date +%s) - T0)) s"
  ;;
profile)
  setup_host
  setup_netns
  prof() {  # name pid loadgen-args...
    local name=$1 pid=$2; shift 2
    perf record -e cpu-clock -g -o "$OUT/perf-$name.data" -p "$pid" -- sleep 3 >/dev/null 2>&1 &
    local rec=$!
    PIDS+=($rec)
    "$@" --duration 3 >/dev/null || true
    wait $rec || true
    # Inclusive time per symbol shows which system calls the time goes to.
    perf report -i "$OUT/perf-$name.data" --stdio --children --sort sym -g none >"$OUT/perf-$name.full" 2>/dev/null || true
    grep -m 45 -E '^ +[0-9]' "$OUT/perf-$name.full" >"$OUT/perf-$name.txt" || true
    echo "== $name: top symbols (inclusive %, self %, cpu-clock)"; cat "$OUT/perf-$name.txt"
  }
  prof known-lo "$PID_PEL" "$TOOLS/loadgen" --port "$P_PEL" --word alpha --window 32
  prof floor-lo "$PID_FLOOR" "$TOOLS/loadgen" --port "$P_FLOOR" --word alpha --window 32
  [ "$NETNS" = 0 ] || prof known-ns "$PID_PELNS" ip netns exec "$NS_C" "$TOOLS/loadgen" --host 10.199.77.1 --port "$P_PEL" --word alpha --window 32
  prof unknown "$PID_PEL" "$TOOLS/loadgen" --port "$P_PEL" --word nope --burst 120 --marker alpha --window 2
  prof down "$PID_PEL" "$TOOLS/loadgen" --port "$P_PEL" --word gone --burst 16 --marker alpha --window 2
  # User-space instruction counts per request, steadier than wall time.
  mkdir -p "$WORK/cg"; write_config "$WORK/cg" "$P_PEL1K"
  start sh -c 'cd "$1" && exec valgrind --tool=callgrind --callgrind-out-file="$2" "$3" >/dev/null 2>"$1/vg.err"' sh \
    "$WORK/cg" "$OUT/callgrind.out" "$PELORIN"
  cg=$LAST
  wait_udp "$P_PEL1K"
  lg --port "$P_PEL1K" --word alpha --window 4 --count 2000 --timeout-ms 2000
  lg --port "$P_PEL1K" --word nope --burst 100 --marker alpha --window 1 --count 100 --timeout-ms 2000
  # Background jobs ignore SIGINT; TERM ends it and callgrind still writes its file.
  kill -TERM "$cg"; wait "$cg" 2>/dev/null || true
  callgrind_annotate "$OUT/callgrind.out" >"$OUT/callgrind.txt" 2>/dev/null || true
  head -40 "$OUT/callgrind.txt"
  echo "took $(($(date +%s) - T0)) s"
  ;;
*)
  echo "usage: bash bench/run.sh [table|compare|sustained|profile|responders [N]|library [N]]" >&2; exit 2 ;;
esac
