#!/usr/bin/env bash
# The Debian packages (pelorin, libpelorin1, libpelorin-dev and, when the
# tree has the Python module, python3-pelorin), checked as built and then
# installed into a throw-away copy of this system (throwaway.sh: a private
# mount namespace with an overlay of / on a tmpfs, and a private network
# namespace), never into this one: the host's package database, /etc and
# /usr stay as they are, whatever happens here.
#
# In the copy, which starts without any of them whatever the host has (their
# packages purged, an empty /usr/local in place of a source install):
# install them all; run the installed pelorin in /etc/pelorin and ask it
# over loopback with the installed pelorin-ask, with a C program built
# there against libpelorin-dev (cc $(pkg-config --cflags --libs pelorin),
# and once more with the static library) and with the Python module;
# remove (the conffile stays), purge (nothing stays, not even an enabled
# unit's link or the module's compiled files); then pelorin alone with a
# hand-made /etc/pelorin/config.yaml in place, as a source install leaves
# it, which `dpkg --force-confold -i` must keep.
#
#   package-install.sh SOURCE_DIR PACKAGE_BUILD_DIR   (holds the .deb files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/throwaway.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
status() { dpkg-query -W -f='${Status}' "${1:-pelorin}" 2>/dev/null || true; }  # [PACKAGE]
absent() { [ -z "$(status "$@")" ] || [ "$(status "$@")" = "unknown ok not-installed" ]; }  # [PACKAGE]
library_packages=(libpelorin1 libpelorin-dev python3-pelorin)

# --- in the throw-away root --------------------------------------------------

# Starts a TCP service on 127.0.0.1:PORT and the installed pelorin in DIR;
# asks it for "web" with the installed client (and, with `library`, through
# libpelorin as ask_with_library does); stops both.
pids=()
# Runs COMMAND until it succeeds or 10 s have passed.
wait_for() {  # COMMAND...
    local deadline=$((SECONDS + 10))
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
run_installed() {  # DIR [library]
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
    [ "${2:-}" != library ] || ask_with_library "$web_port" "$udp_port"
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
    pids=()
    rm -f /tmp/listening /tmp/out.txt /tmp/err.txt
    echo "ok: /usr/sbin/pelorin in $dir answered: $reply"
}

# A program of the library's users, built here against the installed
# libpelorin-dev as its manual page says, asks the running pelorin for "web";
# then the same program linked with the static library (pkg-config --static
# for what it needs besides), and the Python module. Each must get
# 127.0.0.1:WEB_PORT.
ask_with_library() {  # WEB_PORT UDP_PORT
    local web_port=$1 udp_port=$2 dir=/tmp/example answer libdir out
    libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
    mkdir -p "$dir"
    cat >"$dir/find.c" <<'EOF'
#include <pelorin.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    pelorin_options* options = pelorin_options_new();
    if (!options || pelorin_options_add_host(options, argv[2], 0) != PELORIN_OK ||
        pelorin_options_set_port(options, (unsigned)atoi(argv[3])) != PELORIN_OK ||
        pelorin_options_set_timeout_ms(options, 3000) != PELORIN_OK)
        return 2;
    char address[PELORIN_ADDRESS_SIZE];
    unsigned port = 0;
    int result = pelorin_find(argv[1], options, address, sizeof address, &port);
    pelorin_options_free(options);
    if (result != PELORIN_OK) {
        fprintf(stderr, "pelorin_find: %s\n", pelorin_strerror(result));
        return 1;
    }
    printf("%s:%u %s\n", address, port, pelorin_version());
    return 0;
}
EOF
    # shellcheck disable=SC2046  # the flags are words
    cc -Wall -Wextra -Werror -o "$dir/find" "$dir/find.c" $(pkg-config --cflags --libs pelorin) 2>"$dir/cc.log" ||
        fail "cc \$(pkg-config --cflags --libs pelorin) against the installed libpelorin-dev: $(cat "$dir/cc.log")"
    grep -q 'NEEDED.*\[libpelorin\.so\.1\]' <<<"$(readelf -d "$dir/find")" || fail "the example does not link libpelorin.so.1"
    # (/lib is /usr/lib on a merged-/usr system: the same file either way.)
    [ "$(readlink -f "$(ldd "$dir/find" | sed -n 's/^\tlibpelorin\.so\.1 => \([^ ]*\) .*/\1/p')")" = \
        "$(readlink -f "$libdir/libpelorin.so.1")" ] ||
        fail "the example does not load $libdir/libpelorin.so.1: $(ldd "$dir/find")"
    answer=$("$dir/find" web 127.0.0.1 "$udp_port") || fail "the example built against libpelorin-dev got no answer"
    [ "$answer" = "127.0.0.1:$web_port $(sed -n 's/^Version: //p' /usr/lib/*/pkgconfig/pelorin.pc)" ] ||
        fail "the example's answer: $answer"
    echo "ok: a C program built with pkg-config against libpelorin-dev found 127.0.0.1:$web_port"

    # shellcheck disable=SC2046
    cc -o "$dir/find-static" "$dir/find.c" $(pkg-config --cflags pelorin) "$libdir/libpelorin.a" \
        $(pkg-config --static --libs-only-l pelorin | sed 's/-lpelorin\b//') 2>"$dir/cc.log" ||
        fail "linking the static libpelorin.a with pkg-config --static: $(cat "$dir/cc.log")"
    ! grep -q 'NEEDED.*libpelorin' <<<"$(readelf -d "$dir/find-static")" || fail "the static example needs libpelorin.so"
    answer=$("$dir/find-static" web 127.0.0.1 "$udp_port") || fail "the static example got no answer"
    [ "${answer%% *}" = "127.0.0.1:$web_port" ] || fail "the static example's answer: $answer"
    echo "ok: the same program with the static libpelorin.a found 127.0.0.1:$web_port"

    # The tree's own C examples build against the installed package too;
    # find (find WORD HOST:PORT, the answer as ADDRESS:PORT) asks as well.
    local example name
    for example in /usr/share/doc/libpelorin-dev/examples/*.c; do
        [ -f "$example" ] || continue
        name=${example##*/}
        name=${name%.c}
        # shellcheck disable=SC2046
        cc -o "$dir/example-$name" "$example" $(pkg-config --cflags --libs pelorin) 2>"$dir/cc.log" ||
            fail "building $example against libpelorin-dev: $(cat "$dir/cc.log")"
        echo "ok: $example builds against libpelorin-dev"
        if [ "$name" = find ]; then
            answer=$("$dir/example-find" web "127.0.0.1:$udp_port" 2>&1) || fail "the example find: $answer"
            [ "$(head -n1 <<<"$answer")" = "127.0.0.1:$web_port" ] || fail "the example find's answer: $answer"
            echo "ok: the example find, built against libpelorin-dev, found 127.0.0.1:$web_port"
        fi
    done

    if absent python3-pelorin; then
        echo "SKIP (Python): python3-pelorin was not built: the tree has no python/pelorin"
    else
        # The module's own way to another library (PELORIN_LIBRARY) is not
        # what is tested here.
        out=$(cd / && env -u PELORIN_LIBRARY python3 -I /tmp/python-find.py web 127.0.0.1 "$udp_port" 2>&1) ||
            fail "the installed Python module: $out"
        [ "$(sed -n 1p <<<"$out")" = "127.0.0.1:$web_port" ] || fail "the Python module's answer: $out"
        [ "$(sed -n 2p <<<"$out")" = /usr/lib/python3/dist-packages/pelorin/__init__.py ] ||
            fail "python3 imported pelorin from $(sed -n 2p <<<"$out")"
        [ "$(readlink -f "$(sed -n 3p <<<"$out")")" = "$(readlink -f "$libdir/libpelorin.so.1")" ] ||
            fail "the Python module loaded no libpelorin of $libdir: $(sed -n 3p <<<"$out")"
        echo "ok: python3's import pelorin (from $(sed -n 2p <<<"$out")) found 127.0.0.1:$web_port"
        example=/usr/share/doc/python3-pelorin/examples/find.py
        if [ -f "$example" ]; then
            out=$(cd / && env -u PELORIN_LIBRARY python3 -I "$example" web "127.0.0.1:$udp_port" 2>&1) ||
                fail "the example find.py: $out"
            [ "$(head -n1 <<<"$out")" = "127.0.0.1:$web_port" ] || fail "the example find.py's answer: $out"
            echo "ok: the example find.py, with the installed module, found 127.0.0.1:$web_port"
        fi
    fi
    rm -rf "$dir"
}

purge_and_check() {  # FILE_LIST PACKAGE...
    local list=$1 p
    shift
    dpkg --purge "$@" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg --purge $*"; }
    for p in "$@"; do absent "$p" || fail "status of $p after purge: $(status "$p")"; done
    local left=() f
    while read -r f; do
        [ -z "$f" ] && continue
        if [ -f "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
        if [ -d "$f" ] && [[ $f == *pelorin* ]]; then left+=("$f"); fi
    done <"$list"
    [ ! -L /etc/systemd/system/multi-user.target.wants/pelorin.service ] || left+=("the multi-user.target.wants link")
    [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
}

in_chroot() {  # DEB_DIR
    local dir=$1 debs=() installed=() p
    debs=("$dir"/*.deb)
    throwaway_inside || fail "refusing to run dpkg: / is not a throw-away overlay"
    trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
    export DEBIAN_FRONTEND=noninteractive
    # The programs of the system's packages, as dpkg's scripts and a user of
    # the packages find them: python3 is Debian's, whatever else (a pyenv,
    # /usr/local) comes first on the caller's PATH.
    export PATH=/usr/sbin:/usr/bin:/sbin:/bin
    # The copy starts without the packages, whatever the host has.
    for p in "${library_packages[@]}" pelorin; do
        if ! absent "$p"; then
            echo "note: the host has $p ($(status "$p")); purging it in the throw-away copy"
            dpkg --purge --force-depends "$p" >/dev/null 2>&1 || fail "cannot purge the host's $p in the copy"
        fi
    done
    rm -rf /etc/pelorin

    # 1. Install all, run, remove, purge.
    dpkg -i "${debs[@]}" </dev/null >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -i"; }
    for p in pelorin "${library_packages[@]}"; do
        absent "$p" && continue
        [ "$(status "$p")" = "install ok installed" ] || fail "status of $p after dpkg -i: $(status "$p")"
        dpkg --verify "$p" || fail "the installed files of $p differ from the package's md5sums"
        installed+=("$p")
    done
    [ ${#installed[@]} -eq ${#debs[@]} ] || fail "installed ${installed[*]} from ${#debs[@]} packages"
    dpkg -L "${installed[@]}" >/tmp/files
    for f in /usr/sbin/pelorin /usr/bin/pelorin-ask /etc/pelorin/config.yaml /usr/lib/systemd/system/pelorin.service \
        /usr/share/doc/pelorin/copyright /usr/include/pelorin.h; do
        [ -e "$f" ] || fail "$f is not installed"
    done
    # The ldconfig trigger of libpelorin1 ran: the dynamic linker's cache
    # knows the library.
    grep -q '^\s*libpelorin\.so\.1 ' <<<"$(ldconfig -p)" || fail "ldconfig's cache lacks libpelorin.so.1 after dpkg -i"
    [ "$(pkg-config --modversion pelorin 2>&1)" = "$(dpkg-query -W -f='${Version}' libpelorin-dev | sed 's/-[^-]*$//')" ] ||
        fail "pkg-config --modversion pelorin: $(pkg-config --modversion pelorin 2>&1)"
    if command -v man >/dev/null; then
        for page in 8:pelorin:man8/pelorin.8.gz 5:pelorin.yaml:man5/pelorin.yaml.5.gz 1:pelorin-ask:man1/pelorin-ask.1.gz \
            3:pelorin:man3/pelorin.3.gz; do
            IFS=: read -r section name path <<<"$page"
            [ "$(man -w "$section" "$name")" = "/usr/share/man/$path" ] || fail "man -w $section $name: $(man -w "$section" "$name" 2>&1)"
        done
    fi
    echo "ok: installed in the throw-away copy: ${installed[*]}"
    run_installed /etc/pelorin library

    # What `systemctl enable pelorin` leaves; purge must take it away.
    mkdir -p /etc/systemd/system/multi-user.target.wants
    ln -s /usr/lib/systemd/system/pelorin.service /etc/systemd/system/multi-user.target.wants/pelorin.service
    dpkg -r "${installed[@]}" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -r ${installed[*]}"; }
    [ "$(status)" = "deinstall ok config-files" ] || fail "status after dpkg -r: $(status)"
    [ ! -e /usr/sbin/pelorin ] && [ ! -e /usr/bin/pelorin-ask ] || fail "programs left after dpkg -r"
    [ -f /etc/pelorin/config.yaml ] || fail "dpkg -r removed the conffile"
    ! grep -q 'libpelorin\.so' <<<"$(ldconfig -p)" || fail "ldconfig's cache still has libpelorin after dpkg -r"
    [ ! -e /usr/lib/python3/dist-packages/pelorin ] || fail "dpkg -r left /usr/lib/python3/dist-packages/pelorin: $(find /usr/lib/python3/dist-packages/pelorin)"
    echo "ok: removed, conffile kept"
    purge_and_check /tmp/files "${installed[@]}"
    echo "ok: purged, nothing left"

    # 2. A hand-made configuration, as a source install leaves it; pelorin
    # alone, which needs no other package of these.
    local deb=$dir/pelorin.deb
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
    purge_and_check /tmp/files pelorin
    echo "ok: a hand-made config.yaml is kept by dpkg --force-confold -i and dpkg -r"
}

if [ "${1:-}" = --in-chroot ]; then
    in_chroot "$2"
    exit 0
fi
if [ "${1:-}" = --in-namespace ]; then  # WORK_DIR DEB...
    work=$2
    shift 2
    ip link set lo up
    throwaway_mount "$work"
    # What a source install put under /usr/local (found first by man and in
    # PATH) is not the packages': the copy has an empty /usr/local.
    mount -t tmpfs -o mode=0755 pelorin-throwaway "$work/root/usr/local"
    mkdir "$work/root/tmp/debs"
    for deb in "$@"; do
        name=${deb##*/}
        cp "$deb" "$work/root/tmp/debs/${name%%_*}.deb"
    done
    cp "$here/package-install.sh" "$here/throwaway.sh" "$here/python-find.py" "$work/root/tmp/"
    exec chroot "$work/root" /usr/bin/env TMPDIR=/tmp /bin/bash /tmp/package-install.sh --in-chroot /tmp/debs
fi

# --- on the host: read-only checks of the .deb files, then the throw-away ----

src=$1 build=$2
for tool in dpkg-deb dpkg-shlibdeps cc readelf; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The one .deb of PACKAGE in the build directory.
deb_of() {  # PACKAGE
    local debs=("$build/$1"_*.deb)
    [ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "not exactly one $1_*.deb in $build (make package first)"
    echo "${debs[0]}"
}
packages=(pelorin libpelorin1 libpelorin-dev)
if [ -d "$src/python/pelorin" ]; then
    packages+=(python3-pelorin)
else
    debs=("$build"/python3-pelorin_*.deb)
    [ ! -e "${debs[0]}" ] || fail "python3-pelorin was built, but the tree has no python/pelorin"
    echo "SKIP (Python): the tree has no python/pelorin, so there is no python3-pelorin to check"
fi
version=$(dpkg-deb -f "$(deb_of pelorin)" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch

# What every package must be: its name, the one maintainer and version,
# files owned by root with plain modes, man pages and changelogs compressed
# with gzip -9n, its own machine-readable copyright with LICENSE's text and
# the Debian changelog of this version. Leaves the contents, the files and
# the control files in $tmp/PACKAGE.
check_common() {  # PACKAGE
    local p=$1 deb dir=$tmp/$1
    deb=$(deb_of "$p")
    mkdir "$dir" "$dir/data" "$dir/control"
    [ "$(dpkg-deb -f "$deb" Package)" = "$p" ] || fail "$deb: package name $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p: version $(dpkg-deb -f "$deb" Version), pelorin's $version"
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "pelorin maintainers <maintainers@users.noreply.c-seed-25a46617.example>" ] ||
        fail "$p: Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
    [ "$p" = pelorin ] || [ "$(dpkg-deb -f "$deb" Source)" = pelorin ] || fail "$p: Source: $(dpkg-deb -f "$deb" Source)"
    dpkg-deb -c "$deb" >"$dir/contents"
    dpkg-deb -x "$deb" "$dir/data"
    dpkg-deb -e "$deb" "$dir/control"
    ! grep -E '/share/man/.*\.[1-8]$' "$dir/contents" || fail "$p: uncompressed man pages"
    ! grep -vE '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|lrwxrwxrwx) root/root ' "$dir/contents" ||
        fail "$p: entries not owned by root or with odd modes"
    local entry
    for entry in copyright changelog.Debian.gz changelog.gz; do
        grep -qE -- "^-rw-r--r-- root/root .* ./usr/share/doc/$p/$entry\$" "$dir/contents" ||
            fail "$p lacks /usr/share/doc/$p/$entry"
    done
    # gzip -9n: no file name, no time stamp, maximum compression (header
    # bytes 4-7 zero, flags without FNAME, XFL 2).
    local gz header
    for gz in $(cd "$dir/data" && find . -name '*.gz' | sort); do
        header=$(od -An -tx1 -N10 "$dir/data/$gz" | tr -d ' \n')
        [ "${header:0:8}" = 1f8b0800 ] && [ "${header:8:8}" = 00000000 ] && [ "${header:16:2}" = 02 ] ||
            fail "$p: $gz is not compressed with gzip -9n (header $header)"
    done
    # The copyright file: machine-readable, and the licence text of LICENSE.
    local copyright=$dir/data/usr/share/doc/$p/copyright
    [ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
        fail "$p: copyright is not in the machine-readable format: $(head -n1 "$copyright")"
    grep -qx 'Copyright: 2026 the pelorin authors' "$copyright" || fail "$p: copyright does not name the pelorin authors"
    diff <(awk '/^License: Expat$/ { n = NR } { line[NR] = $0 } END { for (i = n + 1; i <= NR; i++) print line[i] }' \
            "$copyright" | sed 's/^ //; s/^\.$//') \
        <(sed -n '/^Permission is hereby/,$p' "$src/LICENSE") >&2 || fail "$p: the licence text of copyright differs from LICENSE"
    [ "$(zcat "$dir/data/usr/share/doc/$p/changelog.Debian.gz" | sed -n 1p)" = "pelorin ($version) unstable; urgency=medium" ] || fail "$p: changelog.Debian.gz does not start with this version"
    [ ! -f "$dir/control/md5sums" ] ||
        (cd "$dir/data" && md5sum --quiet -c "$dir/control/md5sums") >&2 || fail "$p: md5sums do not match the files"
}
for p in "${packages[@]}"; do check_common "$p"; done
echo "ok: ${packages[*]}: names, version, maintainer, modes, compression, copyright, changelogs"

# pelorin: the programs, the unit, the configuration as a conffile, the man
# pages of sections 1, 5 and 8; Depends as the programs link, libpelorin1
# only if one of them links libpelorin.so.1.
pelorin=$tmp/pelorin
depends=$(dpkg-deb -f "$(deb_of pelorin)" Depends)
[[ $depends == *libyaml-0-2* ]] || fail "pelorin: Depends lacks libyaml-0-2: $depends"
entries=('-rwxr-xr-x root/root .* ./usr/sbin/pelorin$' '-rwxr-xr-x root/root .* ./usr/bin/pelorin-ask$'
    '-rw-r--r-- root/root .* ./etc/pelorin/config.yaml$' '-rw-r--r-- root/root .* ./usr/lib/systemd/system/pelorin.service$'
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
    grep -qE -- "$entry" "$pelorin/contents" || { cat "$pelorin/contents" >&2; fail "pelorin lacks $entry"; }
done
! grep -E 'libpelorin|/include/|\.pc$|man3' "$pelorin/contents" || fail "pelorin holds files of the library's packages"
[ "$(cat "$pelorin/control/conffiles")" = /etc/pelorin/config.yaml ] ||
    fail "conffiles is not exactly /etc/pelorin/config.yaml: $(cat "$pelorin/control/conffiles")"
linked=$(for f in "$pelorin"/data/usr/bin/* "$pelorin"/data/usr/sbin/*; do readelf -d "$f"; done | grep -c 'NEEDED.*\[libpelorin\.so\.1\]' || true)
if [ "$linked" -gt 0 ]; then
    [[ $depends =~ (^|, )libpelorin1\ \(\>=\ [0-9.]+\)(,|$) ]] || fail "pelorin links libpelorin.so.1, but Depends: $depends"
else
    [[ $depends != *libpelorin* ]] || fail "no program of pelorin links libpelorin.so.1, but Depends: $depends"
fi
echo "ok: pelorin: programs, unit, conffile, man pages; Depends: $depends"

# libpelorin1: the library and its SONAME link only, and what dependants
# read: the symbols file (as packaging/debian has it, for libpelorin1),
# shlibs and the ldconfig trigger.
lib=$tmp/libpelorin1
lib_deb=$(deb_of libpelorin1)
[ "$(dpkg-deb -f "$lib_deb" Section)" = libs ] || fail "libpelorin1: Section: $(dpkg-deb -f "$lib_deb" Section)"
[ "$(dpkg-deb -f "$lib_deb" Multi-Arch)" = same ] || fail "libpelorin1: Multi-Arch: $(dpkg-deb -f "$lib_deb" Multi-Arch)"
[[ $(dpkg-deb -f "$lib_deb" Depends) == *libc6* ]] || fail "libpelorin1: Depends lacks libc6: $(dpkg-deb -f "$lib_deb" Depends)"
files=$(grep -v '^d' "$lib/contents" | awk '{ print $6 ($7 ? " " $7 " " $8 : "") }' | grep -v "^./usr/share/doc/libpelorin1/" |
        LC_ALL=C sort | tr '\n' '|')
[[ $files =~ ^\./$libdir/libpelorin\.so\.1\ -\>\ libpelorin\.so\.1\.[0-9.]+\|\./$libdir/libpelorin\.so\.1\.[0-9.]+\|$ ]] ||
    fail "libpelorin1 holds more or less than the library and its SONAME link: $files"
grep -q 'SONAME.*\[libpelorin\.so\.1\]' <<<"$(readelf -d "$lib/data/$libdir/libpelorin.so.1")" || fail "libpelorin1: the SONAME is not libpelorin.so.1"
cmp -s "$lib/control/symbols" "$src/packaging/debian/libpelorin1.symbols" ||
    fail "libpelorin1's DEBIAN/symbols is not packaging/debian/libpelorin1.symbols"
[ "$(head -n1 "$lib/control/symbols")" = "libpelorin.so.1 libpelorin1 #MINVER#" ] ||
    fail "DEBIAN/symbols names: $(head -n1 "$lib/control/symbols")"
grep -qxE 'libpelorin 1 libpelorin1 \(>= [0-9.]+\)' "$lib/control/shlibs" || fail "DEBIAN/shlibs: $(cat "$lib/control/shlibs")"
[ "$(cat "$lib/control/triggers")" = "activate-noawait ldconfig" ] || fail "DEBIAN/triggers: $(cat "$lib/control/triggers")"
# What a program linked with the library gets from dpkg-shlibdeps, as a
# dependant's build would run it with the package unpacked (dpkg-deb -R).
dependant=$tmp/dependant
mkdir -p "$dependant/debian"
dpkg-deb -R "$lib_deb" "$dependant/libpelorin1"
printf 'Source: x\n\nPackage: x\nArchitecture: any\n' >"$dependant/debian/control"
echo 'const char* pelorin_version(void); int main(void) { return !pelorin_version(); }' >"$dependant/x.c"
cc -o "$dependant/x" "$dependant/x.c" -L"$dependant/libpelorin1/$libdir" -l:libpelorin.so.1 ||
    fail "cannot link a program with libpelorin1's library"
got=$(cd "$dependant" && dpkg-shlibdeps -O -S"$dependant/libpelorin1" x 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
newest=$(sed -n 's/^ [^ ]* \([^ ]*\)$/\1/p' "$src/packaging/debian/libpelorin1.symbols" | sort -V | tail -n1)
[[ $got =~ (^|, )libpelorin1\ \(\>=\ $newest\)(,|$) ]] ||
    fail "a program that links libpelorin.so.1 gets Depends: $got (not libpelorin1 (>= $newest))"
echo "ok: libpelorin1: library, SONAME link, symbols, shlibs, ldconfig trigger; dependants get libpelorin1 (>= $newest)"

# libpelorin-dev: header, link, static library, pelorin.pc, man 3; bound to
# the same version of libpelorin1.
dev=$tmp/libpelorin-dev
dev_deb=$(deb_of libpelorin-dev)
[ "$(dpkg-deb -f "$dev_deb" Section)" = libdevel ] || fail "libpelorin-dev: Section: $(dpkg-deb -f "$dev_deb" Section)"
[ "$(dpkg-deb -f "$dev_deb" Multi-Arch)" = same ] || fail "libpelorin-dev: Multi-Arch: $(dpkg-deb -f "$dev_deb" Multi-Arch)"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "libpelorin1 (= $version)" ] ||
    fail "libpelorin-dev: Depends: $(dpkg-deb -f "$dev_deb" Depends)"
for entry in ' ./usr/include/pelorin.h$' " ./$libdir/libpelorin.a\$" " ./$libdir/pkgconfig/pelorin.pc\$" \
    " ./$libdir/libpelorin.so -> libpelorin.so.1\$" ' ./usr/share/man/man3/pelorin.3.gz$'; do
    grep -qE -- "$entry" "$dev/contents" || { cat "$dev/contents" >&2; fail "libpelorin-dev lacks $entry"; }
done
! awk '{ print $6 }' "$dev/contents" | grep 'libpelorin\.so\.' || fail "libpelorin-dev holds the run-time library"
cmp -s "$dev/data/usr/include/pelorin.h" "$src/include/pelorin.h" || fail "libpelorin-dev's pelorin.h is not the tree's"
pc=$dev/data/$libdir/pkgconfig/pelorin.pc
if command -v pkg-config >/dev/null; then
    [ "$(pkg-config --variable=libdir "$pc")" = "/$libdir" ] && [ "$(pkg-config --variable=includedir "$pc")" = /usr/include ] ||
        fail "pelorin.pc does not name /$libdir and /usr/include: $(cat "$pc")"
fi
echo "ok: libpelorin-dev: header, link, static library, pelorin.pc, man 3; Depends: libpelorin1 (= $version)"

# python3-pelorin: the tree's module, file for file, where python3 finds it.
if [ -d "$src/python/pelorin" ]; then
    py=$tmp/python3-pelorin
    py_deb=$(deb_of python3-pelorin)
    [ "$(dpkg-deb -f "$py_deb" Architecture)" = all ] || fail "python3-pelorin: Architecture: $(dpkg-deb -f "$py_deb" Architecture)"
    py_depends=$(dpkg-deb -f "$py_deb" Depends)
    [[ $py_depends =~ (^|, )python3:any(,|$) ]] && [[ $py_depends =~ (^|, )libpelorin1( \(|,|$) ]] ||
        fail "python3-pelorin: Depends: $py_depends"
    module=usr/lib/python3/dist-packages/pelorin
    diff -r -x __pycache__ -x '*.pyc' "$src/python/pelorin" "$py/data/$module" >&2 ||
        fail "python3-pelorin's /$module differs from python/pelorin"
    ! grep -E '\.pyc$|__pycache__' "$py/contents" || fail "python3-pelorin holds compiled files"
    echo "ok: python3-pelorin: python/pelorin in /$module; Depends: $py_depends"
fi

why=$(throwaway_unusable)
[ -z "$why" ] || { echo "SKIP: $why"; exit 77; }
for tool in ip python3 pkg-config; do command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }; done
mkdir "$tmp/work"
all=()
for p in "${packages[@]}"; do all+=("$(deb_of "$p")"); done
unshare --mount --propagation private --net bash "$here/package-install.sh" --in-namespace "$tmp/work" "${all[@]}"
