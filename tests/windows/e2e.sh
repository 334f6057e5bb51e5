#!/usr/bin/env bash
# The Windows client against a Linux pelorin on loopback, under Wine:
# pelorin-ask.exe's exit status, standard output and standard error must be
# the Linux pelorin-ask's, byte for byte (but for the system's own text of
# an error, which is Windows's), and find.exe (a program over pelorin.dll)
# must find the service the same way. One Wine prefix for all, in this
# test's temp dir, ended on every way out.
#
#   e2e.sh PELORIN LINUX_ASK WINDOWS_ASK FIND_EXE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 4 ] || { echo "usage: e2e.sh PELORIN LINUX_ASK WINDOWS_ASK FIND_EXE" >&2; exit 2; }
pelorin=$(realpath "$1") linux_ask=$(realpath "$2") windows_ask=$(realpath "$3") find_exe=$(realpath "$4")
. "$here/../../scripts/windows/wine-env.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/windows-e2e.XXXXXX") || exit 1
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  wine_prefix_end
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits up to 10 s for FILE to hold a line; its first line.
first_line() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$1" ] && { head -n1 "$1"; return 0; }
    sleep 0.1
  done
  return 1
}

# A TCP listener for the service, and a free UDP port for pelorin (and a
# second one that nothing listens on), each as the system picked it.
python3 - "$dir/ports" <<'PY' &
import signal, socket, sys, time
tcp = socket.socket(); tcp.bind(("127.0.0.1", 0)); tcp.listen()
udp = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for s in udp: s.bind(("127.0.0.1", 0))
ports = [tcp.getsockname()[1]] + [s.getsockname()[1] for s in udp]
for s in udp: s.close()
open(sys.argv[1] + ".tmp", "w").write(" ".join(map(str, ports)) + "\n")
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(200)
PY
pids+=($!)
read -r web udp closed < <(first_line "$dir/ports") || { echo "no ports from the listener"; exit 1; }

mkdir -p "$dir/responder"
printf 'server_port: %s\nservices:\n  web: %s\n' "$udp" "$web" >"$dir/responder/config.yaml"
(cd "$dir/responder" && exec "$pelorin" >"$dir/pelorin.out" 2>"$dir/pelorin.err") &
pids+=($!)
# Ready once it answers the Linux pelorin-ask (at most 10 tries of 0.3 s).
for ((i = 0; i < 10; i++)); do
  "$linux_ask" -t 0.3 -p "$udp" web 127.0.0.1 >/dev/null 2>&1 && break
done
[ "$i" -lt 10 ] || { echo "pelorin did not answer:"; cat "$dir/pelorin.err"; exit 1; }

wine_prefix_start "$dir/wine" || { echo "no Wine prefix"; exit 1; }

# Runs a program; its exit status, output and time in ms in $dir/NAME.*.
run() {
  local name=$1 begin end
  shift
  begin=$(date +%s%N)
  "$@" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null
  echo $? >"$dir/$name.status"
  end=$(date +%s%N)
  echo $(((end - begin) / 1000000)) >"$dir/$name.ms"
}

# The same command line through both clients; the outcomes must be equal.
# SYSTEM_TEXT: the Linux text of a system error that Windows words its own
# way, left out of the comparison of standard error.
same() {
  local case=$1 system_text=$2
  shift 2
  run "$case.linux" "$linux_ask" "$@"
  run "$case.windows" wine_run "$windows_ask" "$@"
  local f
  for f in status out; do
    cmp -s "$dir/$case.linux.$f" "$dir/$case.windows.$f" ||
      fail "$case: $f differs: Linux '$(cat "$dir/$case.linux.$f")', Windows '$(cat "$dir/$case.windows.$f")'"
  done
  local linux_err windows_err
  linux_err=$(cat "$dir/$case.linux.err"; echo .)
  windows_err=$(cat "$dir/$case.windows.err"; echo .)
  if [ -n "$system_text" ]; then
    [[ $linux_err == *"($system_text)"* ]] || fail "$case: the Linux error has no '($system_text)': $linux_err"
    linux_err=${linux_err//"($system_text)"/(SYSTEM)}
    windows_err=$(sed -E 's/\(([^()]*)\)$/(SYSTEM)/' <<<"$windows_err")
  fi
  [ "$linux_err" = "$windows_err" ] || fail "$case: standard error differs: Linux '$linux_err', Windows '$windows_err'"
}

expect() {  # CASE STATUS OUT
  local case=$1
  [ "$(cat "$dir/$case.status")" = "$2" ] || fail "$case: exit status $(cat "$dir/$case.status"), expected $2"
  [ "$(cat "$dir/$case.out"; echo .)" = "$3." ] || fail "$case: output '$(cat "$dir/$case.out")', expected '$3'"
}

# The address pelorin announces, as the Linux client prints it.
same answer "" -p "$udp" web 127.0.0.1
announced=$(sed -n 's/^\([0-9.]*\):[0-9]* from .*/\1/p' "$dir/answer.linux.out")
[ -n "$announced" ] || fail "answer: no address in '$(cat "$dir/answer.linux.out")'"
expect answer.windows 0 "$announced:$web from 127.0.0.1:$udp"$'\n'
[ ! -s "$dir/answer.windows.err" ] || fail "answer: a warning: $(cat "$dir/answer.windows.err")"

same json "" --json -p "$udp" web 127.0.0.1
grep -q "^{\"word\":\"web\",\"address\":\"$announced\",\"port\":$web,\"responder\":\"127.0.0.1\",\"responder_port\":$udp," \
  "$dir/json.windows.out" || fail "json: $(cat "$dir/json.windows.out")"
same address "" --address -p "$udp" web 127.0.0.1
expect address.windows 0 "$announced:$web"$'\n'

# A port where nothing listens refuses at once (ICMP port unreachable),
# long before the 10 s timeout.
same closed "Connection refused" -t 10 -p "$closed" web 127.0.0.1
expect closed.windows 4 ""
[ "$(cat "$dir/closed.windows.ms")" -lt 5000 ] || fail "closed: took $(cat "$dir/closed.windows.ms") ms"

# A word no service has: no answer, exit 1 after the timeout.
same unknown "" -t 0.5 -p "$udp" nothing 127.0.0.1
expect unknown.windows 1 ""
[ "$(cat "$dir/unknown.windows.ms")" -ge 500 ] || fail "unknown: ended after $(cat "$dir/unknown.windows.ms") ms"

same help "" --help
same version "" --version
same usage "" --all=yes web

# A fake responder that checks the bytes of the question and answers with
# two datagrams that are no usable reply before a real one.
junk() {  # CASE CLIENT...
  local case=$1
  shift
  rm -f "$dir/fake.port" "$dir/fake.got"
  python3 - "$dir/fake.port" "$dir/fake.got" <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); s.settimeout(20)
open(sys.argv[1] + ".tmp", "w").write("%d\n" % s.getsockname()[1]); os.rename(sys.argv[1] + ".tmp", sys.argv[1])
word, peer = s.recvfrom(2048)
open(sys.argv[2], "wb").write(word)
for payload in (b"hello", b"SERVER_IP:127.0.0.9:22\n", b"SERVER_IP:127.0.0.9:22"):
    s.sendto(payload, peer)
PY
  local fake=$!
  pids+=($fake)
  local port
  port=$(first_line "$dir/fake.port") || { fail "$case: no fake responder"; return; }
  run "$case" "$@" --port "$port" --timeout 5 ssh 127.0.0.1
  wait "$fake"
  [ "$(cat "$dir/fake.got" 2>/dev/null)" = ssh ] || fail "$case: the question was '$(cat "$dir/fake.got" 2>/dev/null)'"
  expect "$case" 0 "127.0.0.9:22 from 127.0.0.1:$port"$'\n'
  [ "$(cat "$dir/$case.err")" = "pelorin-ask: ignored a datagram from 127.0.0.1:$port that is no pelorin reply
pelorin-ask: ignored 1 more datagram that was no usable pelorin reply" ] || fail "$case: warnings '$(cat "$dir/$case.err")'"
}
junk junk.linux "$linux_ask"
junk junk.windows wine_run "$windows_ask"

# The program over pelorin.dll, blocking and in its own WSAPoll loop.
run find wine_run "$find_exe" web 127.0.0.1 "$udp"
expect find 0 "$announced:$web"$'\r\n'
run find.loop wine_run "$find_exe" --loop web 127.0.0.1 "$udp"
expect find.loop 0 "$announced:$web"$'\r\n'
run find.closed wine_run "$find_exe" web 127.0.0.1 "$closed"
expect find.closed 1 "refused: no responder listens there"$'\r\n'
run find.unknown wine_run "$find_exe" nothing 127.0.0.1 "$udp"
expect find.unknown 1 "no answer"$'\r\n'

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; pelorin's log:"
  cat "$dir/pelorin.err"
  exit 1
fi
echo "The Windows client under Wine answered as the Linux one: answer, JSON, --address, refusal, no answer, usage, junk; find.exe alike"
