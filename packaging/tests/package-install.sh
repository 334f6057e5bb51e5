#!/usr/bin/env bash
# The Debian package, checked as built and then installed into a throw-away
# copy of this system (throwaway.sh: a private mount namespace with an
# overlay of / on a tmpfs, and a private network namespace), never into
# this one: the host's package database, /etc and /usr stay as they are,
# whatever happens here.
#
# In the copy, which starts without pelorin whatever the host has (its
# package purged, an empty /usr/local in place of a source install): install,
# run the installed pelorin in /etc/pelorin and ask it with the installed
# pelorin-ask over loopback, remove (the conffile stays), purge (nothing
# stays, not even an enabled unit's link); then the same with a hand-made
# /etc/pelorin/config.yaml in place, as a source install leaves it, which
# `dpkg --force-confold -i` must keep.
#
#   package-install.sh SOURCE_DIR PACKAGE_BUILD_DIR   (holds pelorin_*.deb)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/throwaway.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
status() { dpkg-query -W -f='${Status}' pelorin 2>/dev/null || true; }
absent() { [ -z "$(status)" ] || [ "$(status)" = "unknown ok not-installed" ]; }

# --- in the throw-away root --------------------------------------------------

# Starts a TCP service on 127.0.0.1:PORT and the installed pelorin in DIR;
# asks it for "web" with the installed client; stops both.
pids=()
# Runs COMMAND until it succeeds or 10 s have passed.
wait_for() {  # COMMAND...
    local deadline=$((SECONDS + 10))
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
run_installed() {  # DIR
    local dir=$1 web_port udp_port reply
    web_port=$(sed -n 's/^  web: *\([0-9]*\).*/\1/p' "$dir/config.yaml")
    udp_port=$(sed -n 's/^server_port: *\([0-9]*\).*/\1/p' "$dir/config.yaml")
    [ -n "$web_port" ] && [ -n "$udp_port" ] || fail "$dir/config.yaml has no web entry or no server_port"
    python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
open(sys.argv[2], "w").write("ok")
s.settimeout(1)
end = time.time() + 60
while time.time() < end:
    try:
        s.accept()[0].close()
    except socket.timeout:
        pass' "$web_port" /tmp/listening &
    pids+=($!)
    (cd "$dir" && exec /usr/sbin/pelorin >/tmp/out.txt 2>/tmp/err.txt) &
    pids+=($!)
    { wait_for test -f /tmp/listening && wait_for grep -q -- ----- /tmp/out.txt; } || true
    grep -q "^✅ .*: $udp_port\$" /tmp/out.txt || fail "pelorin did not start in $dir: $(cat /tmp/out.txt /tmp/err.txt)"
    reply=$(/usr/bin/pelorin-ask --port "$udp_port" --timeout 3 web 127.0.0.1) || fail "no reply from the installed pelorin"
    [[ $reply =~ ^127\.0\.0\.1:$web_port\ from\ 127\.0\.0\.1:$udp_port$ ]] || fail "unexpected reply line: $reply"
    # pelorin writes its 📡 line after it has sent the reply: wait for it.
    wait_for grep -q "^📡 .*\[web\].*SERVER_IP:127\.0\.0\.1:$web_port\$" /tmp/out.txt ||
        fail "pelorin logged no answer: $(cat /tmp/out.txt)"
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
    pids=()
    rm -f /tmp/listening /tmp/out.txt /tmp/err.txt
    echo "ok: /usr/sbin/pelorin in $dir answered: $reply"
}

purge_and_check() {  # FILE_LIST
    dpkg --purge pelorin >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg --purge"; }
    absent || fail "status after purge: $(status)"
    local left=() f
    while read -r f; do
        [ -z "$f" ] && continue
        if [ -f "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
        if [ -d "$f" ] && [[ $f == *pelorin* ]]; then left+=("$f"); fi
    done <"$1"
    [ ! -L /etc/systemd/system/multi-user.target.wants/pelorin.service ] || left+=("the multi-user.target.wants link")
    [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
}

in_chroot() {  # DEB
    local deb=$1
    throwaway_inside || fail "refusing to run dpkg: / is not a throw-away overlay"
    trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
    export DEBIAN_FRONTEND=noninteractive
    # The copy starts without pelorin, whatever the host has.
    if ! absent; then
        echo "note: the host has pelorin ($(status)); purging it in the throw-away copy"
        dpkg --purge pelorin >/dev/null 2>&1 || fail "cannot purge the host's pelorin in the copy"
    fi
    rm -rf /etc/pelorin

    # 1. Install, run, remove, purge.
    dpkg -i "$deb" </dev/null >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -i"; }
    [ "$(status)" = "install ok installed" ] || fail "status after dpkg -i: $(status)"
    dpkg --verify pelorin || fail "the installed files differ from the package's md5sums"
    dpkg -L pelorin >/tmp/files
    for f in /usr/sbin/pelorin /usr/bin/pelorin-ask /etc/pelorin/config.yaml /usr/lib/systemd/system/pelorin.service \
        /usr/share/doc/pelorin/copyright; do
        [ -e "$f" ] || fail "$f is not installed"
    done
    if command -v man >/dev/null; then
        for page in 8:pelorin:man8/pelorin.8.gz 5:pelorin.yaml:man5/pelorin.yaml.5.gz 1:pelorin-ask:man1/pelorin-ask.1.gz; do
            IFS=: read -r section name path <<<"$page"
            [ "$(man -w "$section" "$name")" = "/usr/share/man/$path" ] || fail "man -w $section $name: $(man -w "$section" "$name" 2>&1)"
        done
    fi
    echo "ok: installed in the throw-away copy"
    run_installed /etc/pelorin

    # What `systemctl enable pelorin` leaves; purge must take it away.
    mkdir -p /etc/systemd/system/multi-user.target.wants
    ln -s /usr/lib/systemd/system/pelorin.service /etc/systemd/system/multi-user.target.wants/pelorin.service
    dpkg -r pelorin >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -r"; }
    [ "$(status)" = "deinstall ok config-files" ] || fail "status after dpkg -r: $(status)"
    [ ! -e /usr/sbin/pelorin ] && [ ! -e /usr/bin/pelorin-ask ] || fail "programs left after dpkg -r"
    [ -f /etc/pelorin/config.yaml ] || fail "dpkg -r removed the conffile"
    echo "ok: removed, conffile kept"
    purge_and_check /tmp/files
    echo "ok: purged, nothing left"

    # 2. A hand-made configuration, as a source install leaves it.
    mkdir -p /etc/pelorin
    printf 'server_port: 9998\nservices:\n  web: 8081\n' >/etc/pelorin/config.yaml
    cp /etc/pelorin/config.yaml /tmp/hand-made.yaml
    dpkg --force-confold -i "$deb" </dev/null >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg --force-confold -i"; }
    [ "$(status)" = "install ok installed" ] || fail "status after dpkg --force-confold -i: $(status)"
    cmp -s /etc/pelorin/config.yaml /tmp/hand-made.yaml || fail "dpkg --force-confold -i changed the hand-made config.yaml"
    [ -f /etc/pelorin/config.yaml.dpkg-dist ] || fail "the package's config.yaml is not beside it as config.yaml.dpkg-dist"
    run_installed /etc/pelorin
    dpkg -r pelorin >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -r"; }
    cmp -s /etc/pelorin/config.yaml /tmp/hand-made.yaml || fail "dpkg -r changed the hand-made config.yaml"
    purge_and_check /tmp/files
    echo "ok: a hand-made config.yaml is kept by dpkg --force-confold -i and dpkg -r"
}

if [ "${1:-}" = --in-chroot ]; then
    in_chroot "$2"
    exit 0
fi
if [ "${1:-}" = --in-namespace ]; then  # WORK_DIR DEB
    work=$2 deb=$3
    ip link set lo up
    throwaway_mount "$work"
    # What a source install put under /usr/local (found first by man and in
    # PATH) is not the package's: the copy has an empty /usr/local.
    mount -t tmpfs -o mode=0755 pelorin-throwaway "$work/root/usr/local"
    cp "$deb" "$work/root/tmp/pelorin.deb"
    cp "$here/package-install.sh" "$here/throwaway.sh" "$work/root/tmp/"
    exec chroot "$work/root" /usr/bin/env TMPDIR=/tmp /bin/bash /tmp/package-install.sh --in-chroot /tmp/pelorin.deb
fi

# --- on the host: read-only checks of the .deb, then the throw-away ----------

src=$1 build=$2
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
debs=("$build"/pelorin_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "not exactly one pelorin_*.deb in $build (make package first)"
deb=${debs[0]}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ "$(dpkg-deb -f "$deb" Package)" = pelorin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "pelorin maintainers <maintainers@users.noreply.c-seed-25a46617.example>" ] ||
    fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
dpkg-deb -f "$deb" Depends | grep -q 'libyaml-0-2' || fail "Depends lacks libyaml-0-2: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" >"$tmp/contents"
entries=('-rwxr-xr-x root/root .* ./usr/sbin/pelorin$' '-rwxr-xr-x root/root .* ./usr/bin/pelorin-ask$'
    '-rw-r--r-- root/root .* ./etc/pelorin/config.yaml$' '-rw-r--r-- root/root .* ./usr/lib/systemd/system/pelorin.service$'
    '-rw-r--r-- root/root .* ./usr/share/doc/pelorin/copyright$' '-rw-r--r-- root/root .* ./usr/share/doc/pelorin/changelog.Debian.gz$'
    '-rw-r--r-- root/root .* ./usr/share/doc/pelorin/changelog.gz$'
    ' ./usr/share/doc/pelorin/examples/config.yaml$' ' ./usr/share/doc/pelorin/examples/low-port.conf$'
    ' ./usr/share/doc/pelorin/examples/lan-only.conf$')
# Every man page of the source tree, compressed; each program it documents.
# Section 3 (libpelorin) belongs to the library's development package.
for page in "$src"/man/*.[1-8]; do
    name=${page##*/}
    [ "${name##*.}" != 3 ] || continue
    entries+=("-rw-r--r-- root/root .* ./usr/share/man/man${name##*.}/$name.gz\$")
done
[ ! -f "$src/man/pelorin-check.1" ] || entries+=('-rwxr-xr-x root/root .* ./usr/bin/pelorin-check$')
for entry in "${entries[@]}"; do
    grep -qE -- "$entry" "$tmp/contents" || { cat "$tmp/contents" >&2; fail "the package lacks $entry"; }
done
! grep -E '\.[1-8]$' "$tmp/contents" || fail "uncompressed man pages in the package"
! grep -vE '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) root/root ' "$tmp/contents" || fail "entries not owned by root or with odd modes"

mkdir "$tmp/data" "$tmp/control"
dpkg-deb -x "$deb" "$tmp/data"
dpkg-deb -e "$deb" "$tmp/control"
[ "$(cat "$tmp/control/conffiles")" = /etc/pelorin/config.yaml ] ||
    fail "conffiles is not exactly /etc/pelorin/config.yaml: $(cat "$tmp/control/conffiles")"
# gzip -9n: no file name, no time stamp, maximum compression (header bytes
# 4-7 zero, flags without FNAME, XFL 2).
for gz in $(cd "$tmp/data" && find . -name '*.gz' | sort); do
    header=$(od -An -tx1 -N10 "$tmp/data/$gz" | tr -d ' \n')
    [ "${header:0:8}" = 1f8b0800 ] && [ "${header:8:8}" = 00000000 ] && [ "${header:16:2}" = 02 ] ||
        fail "$gz is not compressed with gzip -9n (header $header)"
done
# The copyright file: machine-readable, and the licence text of LICENSE.
copyright=$tmp/data/usr/share/doc/pelorin/copyright
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright is not in the machine-readable format: $(head -n1 "$copyright")"
grep -qx 'Copyright: 2026 the pelorin authors' "$copyright" || fail "copyright does not name the pelorin authors"
diff <(awk '/^License: Expat$/ { n = NR } { line[NR] = $0 } END { for (i = n + 1; i <= NR; i++) print line[i] }' \
        "$copyright" | sed 's/^ //; s/^\.$//') \
    <(sed -n '/^Permission is hereby/,$p' "$src/LICENSE") >&2 || fail "the licence text of copyright differs from LICENSE"
zcat "$tmp/data/usr/share/doc/pelorin/changelog.Debian.gz" | head -n1 |
    grep -qx "pelorin ($(dpkg-deb -f "$deb" Version)) unstable; urgency=medium" ||
    fail "changelog.Debian.gz does not start with this version"
echo "ok: contents, control fields, compression, copyright and changelog"

why=$(throwaway_unusable)
[ -z "$why" ] || { echo "SKIP: $why"; exit 77; }
for tool in ip python3; do command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }; done
mkdir "$tmp/work"
unshare --mount --propagation private --net bash "$here/package-install.sh" --in-namespace "$tmp/work" "$deb"
