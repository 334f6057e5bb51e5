#!/usr/bin/env bash
# Builds the Debian package, installs it into this system with dpkg -i,
# starts the installed pelorin by hand in /etc/pelorin, asks it with the
# installed pelorin-ask over loopback, then removes and purges the package
# and checks that nothing of it is left. Needs root and dpkg.
#   package-install.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -euo pipefail
src=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
command -v dpkg >/dev/null && command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is needed for the test's TCP service"; exit 77; }
status() { dpkg-query -W -f='${Status}' pelorin 2>/dev/null || true; }
if [ -n "$(status)" ] && [ "$(status)" != "unknown ok not-installed" ]; then
    echo "SKIP: a pelorin package is on this system already ($(status)); purge it to run this test"
    exit 77
fi

tmp=$(mktemp -d)
installed_by_us=0
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ "$installed_by_us" = 1 ] && [ -n "$(status)" ]; then dpkg --purge pelorin >/dev/null 2>&1 || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# 1. Build it.
deb=$(bash "$src/packaging/build-package.sh" "$build" 2>"$tmp/build.log" | tail -n1) ||
    { cat "$tmp/build.log" >&2; fail "build-package.sh failed"; }
[ -f "$deb" ] || fail "no package: $deb"
echo "ok: built $deb"

# 2. What is in it.
dpkg-deb -f "$deb" Package | grep -qx pelorin || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q 'libyaml-0-2' || fail "Depends lacks libyaml-0-2: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" >"$tmp/contents"
for entry in '-rwxr-xr-x root/root .* ./usr/sbin/pelorin$' '-rwxr-xr-x root/root .* ./usr/bin/pelorin-ask$' \
    '-rw-r--r-- root/root .* ./etc/pelorin/config.yaml$' '-rw-r--r-- root/root .* ./usr/lib/systemd/system/pelorin.service$' \
    ' ./usr/share/man/man8/pelorin.8$' ' ./usr/share/man/man5/pelorin.yaml.5$' ' ./usr/share/man/man1/pelorin-ask.1$' \
    ' ./usr/share/doc/pelorin/examples/config.yaml$' ' ./usr/share/doc/pelorin/examples/low-port.conf$' \
    ' ./usr/share/doc/pelorin/examples/lan-only.conf$'; do
    grep -qE -- "$entry" "$tmp/contents" || { cat "$tmp/contents" >&2; fail "the package lacks $entry"; }
done
dpkg-deb -e "$deb" "$tmp/control"
[ "$(cat "$tmp/control/conffiles")" = /etc/pelorin/config.yaml ] ||
    fail "conffiles is not exactly /etc/pelorin/config.yaml: $(cat "$tmp/control/conffiles")"
echo "ok: contents, Depends and conffiles"

# 3. Install it.
installed_by_us=1
dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -i"; }
[ "$(status)" = "install ok installed" ] || fail "status after dpkg -i: $(status)"
dpkg -L pelorin >"$tmp/files"
for f in /usr/sbin/pelorin /usr/bin/pelorin-ask /etc/pelorin/config.yaml /usr/lib/systemd/system/pelorin.service; do
    [ -e "$f" ] || fail "$f is not installed"
done
if command -v man >/dev/null; then
    [ "$(man -w 8 pelorin)" = /usr/share/man/man8/pelorin.8 ] || fail "man -w 8 pelorin: $(man -w 8 pelorin 2>&1)"
    [ "$(man -w 5 pelorin.yaml)" = /usr/share/man/man5/pelorin.yaml.5 ] || fail "man -w 5 pelorin.yaml"
fi
echo "ok: installed"

# 4. A TCP service on 127.0.0.1 at the port the shipped configuration gives
# the word "web" (or something that already listens there).
web_port=$(sed -n 's/^  web: *\([0-9]*\).*/\1/p' /etc/pelorin/config.yaml)
[ -n "$web_port" ] || fail "the shipped configuration has no web entry"
python3 - "$web_port" "$tmp/listening" <<'PY' &
import socket, sys, time
port, flag = int(sys.argv[1]), sys.argv[2]
s = socket.socket()
try:
    s.bind(("127.0.0.1", port))
    s.listen(64)
except OSError:
    c = socket.socket()
    if c.connect_ex(("127.0.0.1", port)) != 0:
        sys.exit(f"port {port} is taken but accepts no connection")
    s = None  # something else serves it
open(flag, "w").write("ok")
end = time.time() + 120
while s is not None and time.time() < end:
    s.settimeout(1)
    try:
        conn, _ = s.accept()
        conn.close()
    except socket.timeout:
        pass
PY
pids+=($!)
for _ in $(seq 50); do [ -f "$tmp/listening" ] && break; sleep 0.1; done
[ -f "$tmp/listening" ] || fail "no TCP service on 127.0.0.1:$web_port"

# 5. The installed pelorin, started by hand: in /etc/pelorin with the
# shipped configuration when its UDP port is free, else in a copy of it with
# a free port.
udp_port=$(sed -n 's/^server_port: *\([0-9]*\).*/\1/p' /etc/pelorin/config.yaml)
free=$(python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
try:
    s.bind(("::", int(sys.argv[1]))); print("yes")
except OSError:
    print("no")' "$udp_port")
if [ "$free" = yes ]; then
    workdir=/etc/pelorin
else
    workdir=$tmp/etc-copy
    mkdir "$workdir"
    udp_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); s.bind(("::", 0)); print(s.getsockname()[1])')
    sed "s/^server_port:.*/server_port: $udp_port/" /etc/pelorin/config.yaml >"$workdir/config.yaml"
    echo "note: UDP port of the shipped configuration is taken; running with a copy on port $udp_port"
fi
(cd "$workdir" && exec /usr/sbin/pelorin >"$tmp/out.txt" 2>"$tmp/err.txt") &
pids+=($!)
for _ in $(seq 50); do grep -q -- '-----' "$tmp/out.txt" 2>/dev/null && break; sleep 0.1; done
grep -q "^✅ .*: $udp_port\$" "$tmp/out.txt" || fail "pelorin did not start: $(cat "$tmp/out.txt" "$tmp/err.txt")"
echo "ok: /usr/sbin/pelorin started in $workdir"

# 6. Ask it with the installed client.
reply=$(/usr/bin/pelorin-ask --port "$udp_port" --timeout 3 web 127.0.0.1) || fail "no reply from the installed pelorin"
[[ $reply =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+:$web_port\ from\ 127\.0\.0\.1:$udp_port$ ]] || fail "unexpected reply line: $reply"
grep -q "^📡 .*\[web\].*SERVER_IP:.*:$web_port\$" "$tmp/out.txt" || fail "pelorin logged no answer: $(cat "$tmp/out.txt")"
echo "ok: reply: $reply"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
pids=()

# 7. Remove: the programs go, the conffile stays.
dpkg -r pelorin >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -r"; }
[ "$(status)" = "deinstall ok config-files" ] || fail "status after dpkg -r: $(status)"
[ ! -e /usr/sbin/pelorin ] && [ ! -e /usr/bin/pelorin-ask ] || fail "programs left after dpkg -r"
[ -f /etc/pelorin/config.yaml ] || fail "dpkg -r removed the conffile"
echo "ok: removed, conffile kept"

# 8. Purge: nothing is left.
dpkg --purge pelorin >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg --purge"; }
installed_by_us=0
[ -z "$(status)" ] || [ "$(status)" = "unknown ok not-installed" ] || fail "status after purge: $(status)"
left=()
while read -r f; do
    [ -z "$f" ] && continue
    if [ -f "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
    if [ -d "$f" ] && [[ $f == *pelorin* ]]; then left+=("$f"); fi
done <"$tmp/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "ok: purged, nothing left"
