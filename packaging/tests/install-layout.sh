#!/usr/bin/env bash
# cmake --install into a fresh prefix, and into others under DESTDIR:
# exactly the expected files land where GNUInstallDirs puts them, the
# systemd unit names that prefix's paths and is a system unit only for the
# prefixes whose unit directory systemd reads (/usr, /usr/local), a user
# unit elsewhere; the installed programs run; and the uninstall target
# removes exactly what the install made.
#   install-layout.sh BUILD_DIR SBINDIR BINDIR MANDIR DOCDIR
set -euo pipefail
build=$1 sbindir=$2 bindir=$3 mandir=$4 docdir=$5
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The programs of a cross build run under the emulator the build names
# (PELORIN_TEST_EMULATOR, its words split at blanks; empty for a native build).
emulator=${PELORIN_TEST_EMULATOR:-}

src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")

expected_files() {  # PREFIX: the files an install under PREFIX must make
    local p=$1
    if [ -f "$src/man/pelorin-check.1" ]; then
        printf '%s\n' "$p/$bindir/pelorin-check" "$p/$mandir/man1/pelorin-check.1"
    fi
    printf '%s\n' "$p/$sbindir/pelorin" "$p/$bindir/pelorin-ask" "$p/$mandir/man8/pelorin.8" \
        "$p/$mandir/man5/pelorin.yaml.5" "$p/$mandir/man1/pelorin-ask.1" \
        "$p/$docdir/examples/config.yaml" "$p/$docdir/examples/low-port.conf" \
        "$p/$docdir/examples/lan-only.conf"
    if [ "$(uname)" = Darwin ]; then
        echo "$p/share/pelorin/org.pelorin.pelorin.plist"
    else
        unit_file "$p"
    fi
}

unit_file() {  # PREFIX: where the systemd unit goes
    case $1 in
        /usr | /usr/local) echo "$1/lib/systemd/system/pelorin.service" ;;
        *) echo "$1/share/systemd/user/pelorin.service" ;;
    esac
}

check_install() {  # ROOT PREFIX: what an install with DESTDIR=ROOT left
    local root=$1 prefix=$2
    diff <(expected_files "$prefix" | sort) <(cd "$root$prefix" && find . -type f | sed "s#^\\.#$prefix#" | sort) ||
        fail "the install under $root$prefix holds other files than expected (diff above: < expected, > found)"
    if [ -n "$root" ]; then
        [ "$(find "$root" -type f | wc -l)" -eq "$(find "$root$prefix" -type f | wc -l)" ] ||
            fail "the install put files outside $root$prefix"
    fi
    [ -x "$root$prefix/$sbindir/pelorin" ] || fail "pelorin is not executable"
    [ -x "$root$prefix/$bindir/pelorin-ask" ] || fail "pelorin-ask is not executable"
    if [ "$(uname)" != Darwin ]; then
        local unit
        unit=$root$(unit_file "$prefix")
        grep -qx "ExecStart=$prefix/$sbindir/pelorin" "$unit" || fail "$unit: ExecStart does not name $prefix/$sbindir/pelorin"
        # GNUInstallDirs puts the configuration of /usr in /etc, of /opt/X in /etc/opt/X.
        local conf
        case $prefix in
            /usr) conf=/etc/pelorin ;;
            /opt/*) conf=/etc$prefix/pelorin ;;
            *) conf=$prefix/etc/pelorin ;;
        esac
        grep -qx "WorkingDirectory=$conf" "$unit" || fail "$unit: WorkingDirectory is not $conf"
    fi
    echo "ok: install into $root$prefix"
}

# 1. A plain prefix.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_install "" "$tmp/prefix"

# 2. DESTDIR staging with other prefixes: the system ones and one that is not.
for prefix in /usr /usr/local /opt/pelorin-test; do
    DESTDIR="$tmp/stage$prefix" cmake --install "$build" --prefix "$prefix" >/dev/null
    check_install "$tmp/stage$prefix" "$prefix"
done

# 3. The installed programs run from where they were put.
# shellcheck disable=SC2086
$emulator "$tmp/prefix/$bindir/pelorin-ask" --version | grep -q '^pelorin-ask [0-9]' || fail "installed pelorin-ask --version"
mkdir "$tmp/run"
printf 'server_port: 0\nservices:\n  web: 1\n' >"$tmp/run/config.yaml"
# shellcheck disable=SC2086
(cd "$tmp/run" && exec $emulator "$tmp/prefix/$sbindir/pelorin" >out.txt 2>err.txt) &
pid=$!
for _ in $(seq 50); do grep -q -- '-----' "$tmp/run/out.txt" 2>/dev/null && break; sleep 0.1; done
grep -q -- '^--------------------------------------------------$' "$tmp/run/out.txt" ||
    fail "installed pelorin printed no start-up report: $(cat "$tmp/run/out.txt" "$tmp/run/err.txt")"
echo "ok: installed pelorin and pelorin-ask run"

# 4. cmake --build BUILD --target uninstall takes away what the last install
# made, its emptied pelorin directories too, and nothing else.
again=$tmp/again
mkdir -p "$again/$bindir" "$again/$docdir/../other"
echo keep >"$again/$bindir/other-tool"
echo keep >"$again/$docdir/../other/README"
cmake --install "$build" --prefix "$again" >/dev/null
[ -x "$again/$sbindir/pelorin" ] || fail "no $again/$sbindir/pelorin to uninstall"
cmake --build "$build" --target uninstall >"$tmp/uninstall.log" 2>&1 || fail "uninstall: $(cat "$tmp/uninstall.log")"
left=$(cd "$again" && find . ! -type d | sort | tr '\n' ' ')
[ "$left" = "./$bindir/other-tool ./${docdir%/*}/other/README " ] || fail "after uninstall, files left: $left"
left=$(cd "$again" && find . -type d -name 'pelorin*' | tr '\n' ' ')
[ -z "$left" ] || fail "after uninstall, directories left: $left"
echo "ok: uninstall removes the install and keeps what was there before"
