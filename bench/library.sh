# Sourced by bench/run.sh: an ask through libpelorin beside pelorin-ask's,
# today's and BASELINE_REF's (before the library), in the same run,
# interleaved, as ratios:
#  - the time to the first answer on loopback: pelorin_find in a loop in one
#    process (lib_ask), the find example as a program of its own per ask,
#    and pelorin-ask --address, each ask a program of its own (exec_timer);
#  - how many of N responders on one bridge one broadcast lists:
#    pelorin_find_all against pelorin-ask --all.
# Environment: ASKS (asks per client and round, 200).

ASKS=${ASKS:-200}
LIB_ASKER=${ASK:-$PWD/$BUILD/client/pelorin-ask}
BASELINE_ASK=

# pelorin-ask of BASELINE_REF, from the baseline's build tree.
build_baseline_ask() {
  [ -n "$BASELINE" ] || return 0
  local dir
  dir=$(dirname "$BASELINE")
  if cmake --build "$dir" -j "${JOBS:-2}" --target pelorin-ask >/dev/null 2>&1 && [ -x "$dir/client/pelorin-ask" ]; then
    BASELINE_ASK=$dir/client/pelorin-ask
  else
    echo "bench: no pelorin-ask at $BASELINE_REF; no baseline client rows" >&2
  fi
}

# Runs a measuring command in the background, its output in
# $WORK/measured.out and .err, and waits for it: so that a SIGINT or SIGTERM
# meanwhile is acted on at once (bash defers it while a command runs in the
# foreground) and the clean-up stops the command too.
measure() {
  "$@" >"$WORK/measured.out" 2>"$WORK/measured.err" &
  PIDS+=($!)
  wait $! || true
}

# The clients in turn, each round starting one further along the list, so
# that drift in the machine's load is shared.
rotate() {  # round word...
  local r=$1; shift
  local words=("$@") i n=$#
  for ((i = 0; i < n; i++)); do printf '%s ' "${words[$(((i + r) % n))]}"; done
}

run_library_first() {
  rm -f "$OUT"/first.*
  local r t clients=(lib find ask)
  [ -z "$BASELINE_ASK" ] || clients+=(base)
  "$TOOLS/lib_ask" --first --word alpha --host "127.0.0.1:$P_PEL" --count 50 >/dev/null || true  # warm-up
  for r in $(seq "$ROUNDS"); do
    echo "bench: first answer through the library and pelorin-ask, round $r of $ROUNDS" >&2
    for t in $(rotate "$r" "${clients[@]}"); do
      case $t in
      lib) measure "$TOOLS/lib_ask" --first --word alpha --host "127.0.0.1:$P_PEL" --count "$ASKS" ;;
      find) measure "$TOOLS/exec_timer" --count "$ASKS" -- "$TOOLS/bench_find" alpha "127.0.0.1:$P_PEL" ;;
      ask) measure "$TOOLS/exec_timer" --count "$ASKS" -- "$LIB_ASKER" -p "$P_PEL" --address alpha 127.0.0.1 ;;
      base) measure "$TOOLS/exec_timer" --count "$ASKS" -- "$BASELINE_ASK" -p "$P_PEL" --address alpha 127.0.0.1 ;;
      esac
      record first "$t" "$(cat "$WORK/measured.out")"
    done
  done
}

print_library_first() {
  local yard=base yardname="pelorin-ask of $BASELINE_REF"
  [ -n "$BASELINE_ASK" ] || { yard=ask; yardname="today's pelorin-ask"; }
  echo
  echo "Time to the first answer on loopback (pelorin on 127.0.0.1), $ROUNDS interleaved rounds of $ASKS asks, medians;"
  echo "ratios are p50 over $yardname, the median of the per-round ratios:"
  echo
  echo "| client | answered of $ASKS | p50 µs | p90 µs | p99 µs | p50 ratio | per round |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  row_first() {  # target title
    [ -f "$OUT/first.$1" ] || return 0
    local per
    per=$(paste -d'|' "$OUT/first.$1" "$OUT/first.$yard" | while IFS='|' read -r a b; do
      awk -v x="$(field p50_us "$a")" -v y="$(field p50_us "$b")" 'BEGIN {if (y > 0) printf "%.3f\n", x / y}'
    done | paste -sd, - | sed 's/,/, /g')
    echo "| $2 | $(col first "$1" ok) | $(col first "$1" p50_us) | $(col first "$1" p90_us) | $(col first "$1" p99_us) | $(ratio first "$1" "$yard" p50_us) | $per |"
  }
  row_first lib "pelorin_find in a loop, one process (lib_ask)"
  row_first find "examples/c/find.c, a program per ask"
  row_first ask "pelorin-ask --address, a program per ask (this build)"
  row_first base "pelorin-ask --address, a program per ask ($BASELINE_REF)"
}

# One broadcast per client and round in the asker's namespace of
# run_responders' LAN of N: pelorin-ask -4 -a (with its receive buffer and
# with the system's default one), pelorin_find_all (lib_ask --all) and the
# baseline's pelorin-ask; each for 2 s, one try. A line per run goes to
# responders.txt (and standard error), the table to standard output.
ask_responders() {  # N asker-namespace
  local n=$1 asker=$2 r t out listed dropped clients=(ask default lib)
  [ -z "$BASELINE_ASK" ] || clients+=(base)
  : >"$OUT/responders.txt"
  for r in $(seq "$ROUNDS"); do
    for t in $(rotate "$r" "${clients[@]}"); do
      listed= dropped=
      case $t in
      lib)
        measure ip netns exec "$asker" "$TOOLS/lib_ask" --all --word web --timeout-ms 2000 --tries 1 --family 4
        out=$(cat "$WORK/measured.out")
        listed=$(field listed "$out"); dropped=$(field dropped "$out") ;;
      *)
        local bin=$LIB_ASKER pre=()
        [ "$t" != base ] || bin=$BASELINE_ASK
        [ "$t" != default ] || pre=(env PELORIN_ASK_TEST_RCVBUF=212992)
        measure ip netns exec "$asker" "${pre[@]}" "$bin" -4 -a -t 2 --tries 1 web
        listed=$(grep -c ' from ' "$WORK/measured.out" || true)
        dropped=$(sed -n 's/^pelorin-ask: \([0-9]*\) datagrams\{0,1\} dropped.*/\1/p' "$WORK/measured.err")
        # The baseline's pelorin-ask does not count them.
        [ "$t" != base ] || dropped=- ;;
      esac
      echo "responders=$n client=$t round=$r listed=${listed:-0} dropped=${dropped:-0}" >>"$OUT/responders.txt"
      echo "bench: responders=$n client=$t round=$r listed=${listed:-0} dropped=${dropped:-0}" >&2
    done
  done
  local c
  for c in "${clients[@]}"; do
    grep " client=$c " "$OUT/responders.txt" >"$OUT/resp.$c" || true
  done
  echo
  echo "Responders listed of $n for one broadcast (2 s, one try; each responder hears it twice, at"
  echo "255.255.255.255 and at the subnet's broadcast address), $ROUNDS interleaved rounds, medians:"
  echo
  echo "| client | listed of $n | dropped by this host | listed ratio to pelorin-ask (median per round) |"
  echo "|---|---:|---:|---:|"
  for c in "${clients[@]}"; do
    local name
    case $c in
    ask) name="pelorin-ask -a (this build, its 4 MiB buffer)" ;;
    default) name="pelorin-ask -a (this build, the system's default buffer)" ;;
    lib) name="pelorin_find_all (libpelorin)" ;;
    base) name="pelorin-ask -a ($BASELINE_REF)" ;;
    esac
    echo "| $name | $(col resp "$c" listed) | $(col resp "$c" dropped) | $(ratio resp "$c" ask listed) |"
  done
}
