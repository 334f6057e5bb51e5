#!/usr/bin/env bash
# The inside of scripts/test-newcomer.sh: runs in the throw-away minimal
# Debian root (chroot, own mount, PID and network namespaces; the source in
# /srv/pelorin, the packages the two commands install already in apt's
# cache), as root. Only what minbase has: bash, coreutils, grep, sed,
# util-linux.
set -euo pipefail
cd /srv/pelorin

fail() {
  echo "test-newcomer: FAIL: $*" >&2
  exit 1
}

# The lines of the code block of the README's section "## $1".
section_lines() {
  awk -v name="## $1" '$0 == name { on = 1; next } /^## / { on = 0 } on && /^    [^ ]/ { sub(/^    /, ""); print }' README.md
}
# A command line without its comment and the spaces around it.
command_of() {
  local c=${1%%#*}
  c=${c%"${c##*[! ]}"}
  printf '%s' "${c#"${c%%[! ]*}"}"
}
installed_packages() {
  dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed'
}

# Waits, at most $3 seconds, until file $1 holds the text $2, as long as the
# process $4 lives.
wait_for_text() {
  local deadline=$((SECONDS + $3))
  until grep -q -F -- "$2" "$1" 2>/dev/null; do
    kill -0 "$4" 2>/dev/null || { tail -n 30 "$1" "${1%.out}.err" >&2; fail "'$5' ended before printing: $2"; }
    [ "$SECONDS" -lt "$deadline" ] || { tail -n 30 "$1" "${1%.out}.err" >&2; fail "'$5' did not print within $3 s: $2"; }
    sleep 1
  done
}
# Waits, at most 30 seconds, until TCP port $1 on 127.0.0.1 accepts.
wait_for_port() {
  local deadline=$((SECONDS + 30))
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "nothing accepts TCP on 127.0.0.1:$1 after 30 s"
    sleep 0.2
  done
}

# The quick start's lines after the first, as root or with "$@" (runuser
# ...) in front: one ending in & runs on in the background (the "web"
# service on port 8080); one whose comment says "prints: TEXT" must print
# exactly TEXT; every other must succeed. Then pelorin must have printed
# the line of the answered request.
quick_start_rest() {
  local n=0 line cmd out expected
  for line in "${quick[@]:1}"; do
    n=$((n + 1))
    cmd=$(command_of "$line")
    case $cmd in
      *'&')
        setsid "$@" sh -c "$line" >"/tmp/line$n.out" 2>&1 </dev/null &
        background+=("$!")
        wait_for_port 8080
        echo "ok: $cmd"
        ;;
      *)
        out=$(timeout 20 "$@" sh -c "$line" 2>&1) || fail "'$cmd' failed: $out"
        case $line in
          *'prints: '*)
            expected=${line##*prints: }
            [ "$out" = "$expected" ] || fail "'$cmd' printed '$out', the README says '$expected'"
            echo "ok: $cmd -> $out"
            ;;
          *) echo "ok: $cmd" ;;
        esac
        ;;
    esac
  done
  grep -q -F '📡 收到来自 127.0.0.1 的有效请求 [web]' "$run_out" || fail "pelorin printed no line for the answered request"
}

mapfile -t commands < <(section_lines "The two commands")
[ "${#commands[@]}" -eq 2 ] || fail "the section \"The two commands\" has ${#commands[@]} command lines, not 2"
run_line=${commands[0]} test_line=${commands[1]}
mapfile -t quick < <(section_lines "Quick start")
[ "${#quick[@]}" -ge 2 ] || fail "the section \"Quick start\" has no commands"
[ "$(command_of "${quick[0]}")" = "$(command_of "$run_line")" ] ||
  fail "the quick start begins with '$(command_of "${quick[0]}")', not the first command '$(command_of "$run_line")'"
echo "the two commands: '$(command_of "$run_line")' and '$(command_of "$test_line")'"

fresh=$(installed_packages)
echo "fresh minimal Debian: $fresh packages"

# A normal user is told what to install, and nothing is installed.
if runuser -u nobody -- sh -c "$run_line" >/tmp/user.out 2>/tmp/user.err </dev/null; then
  fail "as a normal user, '$run_line' succeeded with packages missing"
fi
grep -q -E '^  apt-get update && apt-get install -y [a-z]' /tmp/user.err ||
  { cat /tmp/user.err >&2; fail "as a normal user, '$run_line' did not print the apt-get command"; }
[ "$(installed_packages)" -eq "$fresh" ] || fail "as a normal user, '$run_line' changed the installed packages"
echo "as a normal user, '$(command_of "$run_line")' stops and prints:"
sed 's/^/  | /' /tmp/user.err

# The quick start, line by line. The first line, the first command, runs on
# (set-up, build, then pelorin answering) while the others are typed.
report=网络代理已启动
started=$SECONDS
run_out=/tmp/run.out
setsid sh -c "$run_line" >/tmp/run.out 2>/tmp/run.err </dev/null &
run_pid=$!
background=("$run_pid")
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${background[@]}"; do wait "$pid" 2>/dev/null || true; done
  background=()
}
trap stop_background EXIT
wait_for_text /tmp/run.out "$report" 1800 "$run_pid" "$run_line"
run_seconds=$((SECONDS - started))
after_run=$(installed_packages)
echo "first command: $((after_run - fresh)) packages installed, answering after $run_seconds s"

quick_start_rest
stop_background

# The second command: every test passes here.
started=$SECONDS
timeout 3600 sh -c "$test_line" </dev/null || fail "'$(command_of "$test_line")' failed"
test_seconds=$((SECONDS - started))
after_test=$(installed_packages)

# A normal user, once all is installed, runs the first command in a tree of
# their own: pelorin answers.
chown -R nobody:nogroup /srv/pelorin
started=$SECONDS
setsid runuser -u nobody -- sh -c "$run_line" >/tmp/user-run.out 2>/tmp/user-run.err </dev/null &
background=("$!")
wait_for_text /tmp/user-run.out "$report" 600 "${background[0]}" "$run_line (as nobody)"
user_seconds=$((SECONDS - started))
run_out=/tmp/user-run.out
quick_start_rest runuser -u nobody --
stop_background

echo "=== on a fresh minimal Debian 12 ($fresh packages):"
echo "  $(command_of "$run_line"): $((after_run - fresh)) packages installed; built and answering after $run_seconds s"
echo "  $(command_of "$test_line"): $((after_test - after_run)) more packages; set-up, build and every test in $test_seconds s"
echo "  $(command_of "$run_line") as a normal user afterwards: answering after $user_seconds s"
