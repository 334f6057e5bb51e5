#!/usr/bin/env bash
# cmake --install into a fresh prefix, and into others under DESTDIR:
# exactly the expected files land where GNUInstallDirs puts them, the
# systemd unit names that prefix's paths and is a system unit only for the
# prefixes whose unit directory systemd reads (/usr, /usr/local), a user
# unit elsewhere; the installed programs run; the uninstall target removes
# exactly what the install made.
#   install-layout.sh BUILD_DIR SBINDIR BINDIR MANDIR DOCDIR [LIBDIR INCLUDEDIR]
# With LIBDIR and INCLUDEDIR libpelorin's files are expected too.
set -euo pipefail
build=$1 sbindir=$2 bindir=$3 mandir=$4 docdir=$5 libdir=${6:-} includedir=${7:-}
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
    if [ -n "$libdir" ]; then
        printf '%s\n' "$p/$includedir/pelorin.h" "$p/$libdir/libpelorin.a" "$p/$libdir/pkgconfig/pelorin.pc" \
            "$p/$mandir/man3/pelorin.3"
        if [ "$(uname)" = Darwin ]; then
            echo "$p/$libdir/libpelorin.1.0.0.dylib"
        else
            echo "$p/$libdir/libpelorin.so.1.0.0"
        fi
    fi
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
    if [ -n "$libdir" ] && [ "$(uname)" != Darwin ]; then
        [ "$(readlink "$root$prefix/$libdir/libpelorin.so")" = libpelorin.so.1 ] &&
            [ "$(readlink "$root$prefix/$libdir/libpelorin.so.1")" = libpelorin.so.1.0.0 ] ||
            fail "libpelorin.so and libpelorin.so.1 do not lead to libpelorin.so.1.0.0"
        grep -qx "libdir=\${prefix}/$libdir" "$root$prefix/$libdir/pkgconfig/pelorin.pc" &&
            grep -qx "prefix=$prefix" "$root$prefix/$libdir/pkgconfig/pelorin.pc" ||
            fail "pelorin.pc does not name the prefix $prefix and its libdir"
    fi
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
grep -q '^pelorin-ask [0-9]' <<<"$($emulator "$tmp/prefix/$bindir/pelorin-ask" --version)" || fail "installed pelorin-ask --version"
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

# 5. A C program builds against the installed libpelorin through pkg-config,
# shared and static, and runs (a native build without sanitizers, whose
# runtime a plain cc does not link).
if [ -n "$libdir" ] && [ -z "$emulator" ] && command -v cc >/dev/null && command -v pkg-config >/dev/null &&
    ! grep -q '^CMAKE_CXX_FLAGS:STRING=.*sanitize' "$build/CMakeCache.txt"; then
    printf '%s\n' '#include <pelorin.h>' '#include <stdio.h>' \
        'int main(void) { puts(pelorin_strerror(PELORIN_E_REFUSED)); return pelorin_options_set_port(NULL, 1) != PELORIN_E_ARGUMENT; }' \
        >"$tmp/use.c"
    export PKG_CONFIG_PATH=$tmp/prefix/$libdir/pkgconfig
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Werror -o "$tmp/use-shared" "$tmp/use.c" $(pkg-config --cflags --libs pelorin) ||
        fail "a C program does not build against the installed shared libpelorin"
    grep -q '^refused' <<<"$(LD_LIBRARY_PATH=$tmp/prefix/$libdir "$tmp/use-shared")" || fail "the program built against libpelorin.so does not run"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Werror -static-libgcc -o "$tmp/use-static" "$tmp/use.c" $(pkg-config --cflags pelorin) \
        "$tmp/prefix/$libdir/libpelorin.a" $(pkg-config --static --libs-only-l pelorin | sed 's/-lpelorin//') ||
        fail "a C program does not build against the installed libpelorin.a"
    ! grep -q libpelorin <<<"$(ldd "$tmp/use-static")" || fail "the static build still needs libpelorin.so"
    grep -q '^refused' <<<"$("$tmp/use-static")" || fail "the program built against libpelorin.a does not run"
    echo "ok: a C program builds against the installed libpelorin, shared and static"
fi
