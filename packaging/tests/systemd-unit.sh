#!/usr/bin/env bash
# Checks pelorin.service with systemd-analyze: `verify` (as shipped, with
# the low-port drop-in, and with the lan-only drop-in of the examples) must
# print nothing, the settings the unit promises must be there, and the
# offline security review must rate it well. The check each unit runs before
# pelorin (ExecStartPre), run as the unit writes it, must pass a good
# config.yaml and fail a faulty one.
#   systemd-unit.sh PACKAGING_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
lan_only=$src/../examples/lan-only.conf
unit=$src/pelorin.service
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The programs of a cross build run under the emulator the build names
# (PELORIN_TEST_EMULATOR, its words split at blanks; empty for a native build).
emulator=${PELORIN_TEST_EMULATOR:-}

# The settings, as exact lines of the unit.
for line in 'WorkingDirectory=/etc/pelorin' 'ExecStartPre=/usr/bin/pelorin-check -q' 'ExecStart=/usr/sbin/pelorin' \
    'Restart=on-failure' 'DynamicUser=yes' \
    'NoNewPrivileges=yes' 'ProtectSystem=strict' 'ProtectHome=yes' 'PrivateTmp=yes' \
    'RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK' 'CapabilityBoundingSet=' 'AmbientCapabilities='; do
    grep -qx -- "$line" "$unit" || fail "pelorin.service lacks the line: $line"
done
grep -qxE 'Type=(simple|exec)' "$unit" || fail "pelorin.service must not daemonise: Type=simple or exec"
grep -qx 'CapabilityBoundingSet=CAP_NET_BIND_SERVICE' "$src/low-port.conf" || fail "low-port.conf grants nothing"
# The lan-only drop-in: deny by default, and allow loopback (the port probe
# connects to 127.0.0.1) with the link-local and private ranges of both families.
grep -qx 'IPAddressDeny=any' "$lan_only" || fail "lan-only.conf does not deny by default"
allowed=" $(sed -n 's/^IPAddressAllow=//p' "$lan_only" | tr '\n' ' ') "
for range in localhost 169.254.0.0/16 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 fe80::/10 fc00::/7; do
    [[ $allowed == *" $range "* ]] || fail "lan-only.conf does not allow $range"
done
echo "ok: the unit holds the promised settings"

# The user unit, for prefixes outside the system ones: only what a user's
# service manager can apply (no user switch, no mount namespaces, no
# capabilities), started in the prefix's configuration directory.
user_unit=$src/pelorin-user.service
for line in 'ExecStartPre=%h/.local/bin/pelorin-check -q' 'ExecStart=%h/.local/sbin/pelorin' \
    'WorkingDirectory=%h/.local/etc/pelorin' 'Restart=on-failure' \
    'NoNewPrivileges=yes' 'RestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK' 'WantedBy=default.target'; do
    grep -qx -- "$line" "$user_unit" || fail "pelorin-user.service lacks the line: $line"
done
if bad=$(grep -E '^(DynamicUser|User|Group|Protect[A-Za-z]*|Private[A-Za-z]*|ProcSubset|CapabilityBoundingSet|AmbientCapabilities|After|Wants|Requires)=' \
    "$user_unit"); then
    fail "pelorin-user.service sets what a user's service manager cannot apply or does not have:"$'\n'"$bad"
fi
echo "ok: the user unit holds only what a user manager applies"

# The unit's own ExecStartPre line, run as written (its program taken from
# an install staged under ROOT, "" when the line names it as installed) in
# a temp dir holding a good and then a faulty config.yaml: the first must
# pass quietly, the second fail with its fault on standard error, as the
# journal would show it.
run_exec_start_pre() {  # UNIT ROOT LABEL
    local line words status
    line=$(sed -n 's/^ExecStartPre=//p' "$1")
    read -ra words <<<"$line"
    [ "${#words[@]}" -ge 1 ] || fail "$3: no ExecStartPre line"
    mkdir -p "$tmp/pre-good" "$tmp/pre-bad"
    printf 'server_port: 9999\nservices:\n  web: 8080\n' >"$tmp/pre-good/config.yaml"
    printf 'server_port: 99999\nservices:\n  web: 8080\n' >"$tmp/pre-bad/config.yaml"
    status=0
    # shellcheck disable=SC2086
    (cd "$tmp/pre-good" && exec $emulator "$2${words[0]}" "${words[@]:1}") >"$tmp/pre-out" 2>&1 || status=$?
    [ "$status" -eq 0 ] && [ ! -s "$tmp/pre-out" ] ||
        fail "$3: ExecStartPre on a good file: status $status, output: $(cat "$tmp/pre-out")"
    status=0
    # shellcheck disable=SC2086
    (cd "$tmp/pre-bad" && exec $emulator "$2${words[0]}" "${words[@]:1}") >"$tmp/pre-out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "$3: ExecStartPre on a faulty file: status $status, not 1"
    grep -qx 'config.yaml:1: error: port 99999 is outside 0 to 65535' "$tmp/pre-out" ||
        fail "$3: ExecStartPre on a faulty file does not name the fault: $(cat "$tmp/pre-out")"
    echo "ok: $3: ExecStartPre passes a good config.yaml and fails a faulty one"
}
pre_root=$tmp/pre-root
DESTDIR="$pre_root" cmake --install "$build" --prefix /usr >/dev/null
cmp -s "$pre_root/usr/lib/systemd/system/pelorin.service" "$unit" ||
    fail "the unit installed with the prefix /usr differs from packaging/pelorin.service"
run_exec_start_pre "$unit" "$pre_root" "pelorin.service"

command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (scripts/install-deps.sh installs systemd)"; exit 77; }

# The user unit as installed into a home's ~/.local, verified by a user
# manager of its own (runtime directory and home in the temp dir), and its
# ExecStart started in its WorkingDirectory with the example configuration.
home=$tmp/home
mkdir -p "$home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
cmake --install "$build" --prefix "$home/.local" >/dev/null
installed_user=$home/.local/share/systemd/user/pelorin.service
[ -f "$installed_user" ] || fail "no user unit in $home/.local/share/systemd/user"
[ ! -e "$home/.local/lib/systemd" ] || fail "a prefix in a home got a system unit"
out=$(HOME=$home XDG_RUNTIME_DIR=$tmp/runtime XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    systemd-analyze --user verify --man=no "$installed_user" 2>&1) || fail "systemd-analyze --user verify: $out"
[ -z "$out" ] || fail "systemd-analyze --user verify complains:"$'\n'"$out"
echo "ok: systemd-analyze --user verify (the user unit installed in ~/.local)"
exec_start=$(sed -n 's/^ExecStart=//p' "$installed_user")
workdir=$(sed -n 's/^WorkingDirectory=//p' "$installed_user")
[ "$exec_start" = "$home/.local/sbin/pelorin" ] && [ "$workdir" = "$home/.local/etc/pelorin" ] ||
    fail "the installed user unit names ExecStart=$exec_start WorkingDirectory=$workdir"
grep -qx "ExecStartPre=$home/.local/bin/pelorin-check -q" "$installed_user" ||
    fail "the installed user unit names $(grep '^ExecStartPre=' "$installed_user")"
run_exec_start_pre "$installed_user" "" "the user unit installed in ~/.local"
mkdir -p "$workdir"
printf 'server_port: 0\nservices:\n  web: 1\n' >"$workdir/config.yaml"
# shellcheck disable=SC2086
(cd "$workdir" && exec timeout 10 $emulator "$exec_start" >"$tmp/user-out.txt" 2>&1) &
pid=$!
for _ in $(seq 50); do grep -q -- '-----' "$tmp/user-out.txt" 2>/dev/null && break; sleep 0.1; done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
grep -qx -- '-\{50\}' "$tmp/user-out.txt" || fail "the user unit's pelorin printed no start-up report: $(cat "$tmp/user-out.txt")"
echo "ok: the user unit's ExecStart runs in its WorkingDirectory"
units=
for d in /usr/lib/systemd/system /lib/systemd/system; do [ -f "$d/sysinit.target" ] && { units=$d; break; }; done
[ -n "$units" ] || { echo "SKIP: systemd's own units (sysinit.target) are not on this system"; exit 77; }

# A root file system with systemd's units and the package's files as
# installed with the prefix /usr; verify resolves ExecStart inside it.
root=$tmp/root
mkdir -p "$root/usr/lib/systemd/system"
cp -a "$units/." "$root/usr/lib/systemd/system/"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
installed=$root/usr/lib/systemd/system/pelorin.service
cmp -s "$installed" "$unit" || fail "the unit installed with the prefix /usr differs from packaging/pelorin.service"
for page in man8/pelorin.8 man5/pelorin.yaml.5; do
    [ -f "$root/usr/share/man/$page" ] || fail "Documentation= names $page, which is not installed"
done

verify() {  # LABEL
    local out
    out=$(systemd-analyze verify --root="$root" --man=no pelorin.service 2>&1) || fail "systemd-analyze verify ($1): $out"
    [ -z "$out" ] || fail "systemd-analyze verify ($1) complains:"$'\n'"$out"
    echo "ok: systemd-analyze verify ($1)"
}
verify "as shipped"

exposure() {  # prints the overall exposure and the CAP_NET_BIND_SERVICE verdict
    systemd-analyze security --offline=yes --root="$root" pelorin.service 2>&1
}
if report=$(exposure); then
    level=$(sed -n 's/.*Overall exposure level for pelorin.service: \([0-9.]*\).*/\1/p' <<<"$report")
    [ -n "$level" ] || fail "no exposure level in: $report"
    awk -v l="$level" 'BEGIN { exit !(l <= 2.0) }' || fail "exposure level $level is above 2.0"
    grep -q '✓ CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE' <<<"$report" || fail "the unit keeps CAP_NET_BIND_SERVICE"
    echo "ok: systemd-analyze security rates the unit $level"
else
    echo "note: systemd-analyze security --offline is not available here; exposure not rated"
fi

# The documented override for ports below 1024.
mkdir -p "$root/etc/systemd/system/pelorin.service.d"
cp "$src/low-port.conf" "$root/etc/systemd/system/pelorin.service.d/"
verify "with the low-port drop-in"
if report=$(exposure); then
    grep -q '✗ CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE' <<<"$report" ||
        fail "the low-port drop-in does not grant CAP_NET_BIND_SERVICE"
    echo "ok: the drop-in grants CAP_NET_BIND_SERVICE"
fi

# The optional lan-only drop-in as installed, alone: the low-port one is not
# a prerequisite.
rm "$root/etc/systemd/system/pelorin.service.d/low-port.conf"
cp "$root/usr/share/doc/pelorin/examples/lan-only.conf" "$root/etc/systemd/system/pelorin.service.d/"
verify "with the lan-only drop-in"
if report=$(exposure); then
    grep -q 'IPAddressDeny=  *Service defines IP address allow list' <<<"$report" ||
        fail "with the lan-only drop-in the review sees no address allow list"
    echo "ok: the review sees the address allow list"
fi
