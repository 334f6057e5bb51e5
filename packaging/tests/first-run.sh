#!/usr/bin/env bash
# What `make run` installs, and when it builds: scripts/install-deps.sh with
# --build names only what building needs and --run that and the quick
# start's tools, `make run` asks for the latter while `make test` asks for
# everything, as root only the build packages get installed, and a user who
# has them all gets a build. ./dev, for a machine without make, installs
# what its make target needs first, then runs it; a user who lacks packages
# is told the apt-get command and make is not run. Nothing is installed or
# asked of the system: dpkg-query, dpkg, apt-get, id and (for ./dev) make
# are stand-ins in a temporary PATH, which record what they were asked.
#   first-run.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v make >/dev/null || { echo "SKIP: make is not installed"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stubs=$tmp/bin
mkdir "$stubs"
# dpkg-query -W -f=... PACKAGE: installed when PACKAGE is in $tmp/installed.
cat >"$stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
for p; do :; done
grep -qxF "$p" "$STUB_DIR/installed" && printf 'install ok installed'
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_DIR/calls"
EOF
cat >"$stubs/dpkg" <<'EOF'
#!/usr/bin/env bash
echo "dpkg $*" >>"$STUB_DIR/calls"
EOF
cat >"$stubs/id" <<'EOF'
#!/usr/bin/env bash
echo "$STUB_UID"
EOF
chmod +x "$stubs"/*

# Every run of install-deps.sh goes through the stand-ins, --list included.
deps() {
  STUB_DIR=$tmp STUB_UID=$1 PATH="$stubs:$PATH" bash "$src/scripts/install-deps.sh" "${@:2}"
}
: >"$tmp/installed"

test_only=(libgtest-dev libgmock-dev ruby lintian dpkg-dev systemd groff-base man-db iproute2 socat abigail-tools
  valgrind python3-pytest python3-setuptools python3-wheel)
building=(cmake g++ make pkg-config libyaml-dev)
quick_start=(python3 netcat-openbsd)
build_list=$(deps 0 --list --build) || fail "install-deps.sh --list --build failed"
run_list=$(deps 0 --list --run) || fail "install-deps.sh --list --run failed"
full_list=$(deps 0 --list) || fail "install-deps.sh --list failed"
[ ! -s "$tmp/calls" ] || fail "--list ran: $(cat "$tmp/calls")"
[ "$(sort <<<"$build_list")" = "$(printf '%s\n' "${building[@]}" | sort)" ] ||
  fail "the build list is not the build packages:"$'\n'"$build_list"
[ "$(sort <<<"$run_list")" = "$(printf '%s\n' "${building[@]}" "${quick_start[@]}" | sort)" ] ||
  fail "the run list is not the build packages and the quick start's tools:"$'\n'"$run_list"
for p in "${building[@]}" "${quick_start[@]}" "${test_only[@]}"; do
  grep -qxF "$p" <<<"$full_list" || fail "the full list lacks $p"
done
echo "ok: the build list holds the ${#building[@]} build packages, the run list the quick start's tools too, the full list all"

# The install step of each target, as make would run it.
for case in "run|bash scripts/install-deps.sh --run" "build|bash scripts/install-deps.sh --build" \
            "test|bash scripts/install-deps.sh" "test-posix|bash scripts/install-deps.sh" \
            "test-sanitize|bash scripts/install-deps.sh" "build-windows|bash scripts/install-deps.sh --build" \
            "test-windows|bash scripts/install-deps.sh" \
            "dist|bash scripts/install-deps.sh --build"$'\n'"bash scripts/install-deps.sh --build git zip unzip"; do
  target=${case%%|*} want=${case#*|}
  calls=$(make -s -n -C "$src" "$target" | grep 'install-deps\.sh' || true)
  [ "$calls" = "$want" ] || fail "make $target installs with '$calls', not '$want'"
done
echo "ok: make build installs only the build packages, make run the quick start's tools too, the test targets all of them, make dist git, zip and unzip as well"

# As root with nothing installed: apt-get installs the build packages only.
: >"$tmp/calls"
deps 0 --build >/dev/null 2>&1 || fail "install-deps.sh --build as root failed"
install=$(grep '^apt-get install' "$tmp/calls" || true)
[ "$install" = "apt-get install -y --no-install-recommends ${building[*]}" ] ||
  fail "as root, --build ran: ${install:-no apt-get install}"
echo "ok: as root --build installs: ${building[*]}"

# As a user with the build packages and none of the tests' ones: --build
# goes on without a word; the full set names exactly the tests' packages.
printf '%s\n' "${building[@]}" >"$tmp/installed"
: >"$tmp/calls"
out=$(deps 1000 --build 2>&1) || fail "a user with every build package is refused:"$'\n'"$out"
[ -z "$out" ] || fail "a user with every build package is told:"$'\n'"$out"
status=0
out=$(deps 1000 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a user without the tests' packages got status $status from the full set"
asked=$(sed -n 's/^Missing packages: //p' <<<"$out" | tr ' ' '\n' | sort)
[ "$asked" = "$(printf '%s\n' "${quick_start[@]}" "${test_only[@]}" | sort)" ] || fail "the full set as a user says:"$'\n'"$out"
[ ! -s "$tmp/calls" ] || fail "as a user it ran: $(cat "$tmp/calls")"
echo "ok: a user with the build packages builds; the tests' packages are asked for only by the full set"

# ./dev: with make itself missing, a user is told the apt-get command (make
# among the packages) and make is not run; as root the packages are
# installed and then make runs the target, with the arguments after it.
cat >"$stubs/make" <<'EOF'
#!/usr/bin/env bash
echo "make $*" >>"$STUB_DIR/calls"
EOF
chmod +x "$stubs/make"
dev() {
  STUB_DIR=$tmp STUB_UID=$1 PATH="$stubs:$PATH" sh "$src/dev" "${@:2}"
}
: >"$tmp/installed"
: >"$tmp/calls"
status=0
out=$(dev 1000 run 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "./dev run as a user with nothing installed exited with $status"
grep -qxF "  apt-get update && apt-get install -y ${building[*]} ${quick_start[*]}" <<<"$out" ||
  fail "./dev run as a user with nothing installed says:"$'\n'"$out"
[ ! -s "$tmp/calls" ] || fail "./dev run as a user with nothing installed ran: $(cat "$tmp/calls")"
echo "ok: ./dev run tells a user without make the apt-get command and stops"
for case in "run|${building[*]} ${quick_start[*]}" "test|${building[*]} ${quick_start[*]} ${test_only[*]}"; do
  target=${case%%|*} want=${case#*|}
  : >"$tmp/installed"
  : >"$tmp/calls"
  dev 0 "$target" JOBS=4 >/dev/null 2>&1 || fail "./dev $target as root failed"
  install=$(grep '^apt-get install' "$tmp/calls" || true)
  [ "$(sed -n 's/^apt-get install -y --no-install-recommends //p' <<<"$install" | tr ' ' '\n' | sort)" = \
    "$(tr ' ' '\n' <<<"$want" | sort)" ] || fail "./dev $target as root ran: ${install:-no apt-get install}"
  [ "$(tail -n 1 "$tmp/calls")" = "make $target JOBS=4" ] ||
    fail "./dev $target JOBS=4 as root ended with: $(tail -n 1 "$tmp/calls")"
done
echo "ok: ./dev run and ./dev test install as root what their make target needs, then run it"
printf '%s\n' "${building[@]}" "${quick_start[@]}" >"$tmp/installed"
: >"$tmp/calls"
dev 1000 run >/dev/null 2>&1 || fail "./dev run as a user with every package it needs failed"
[ "$(cat "$tmp/calls")" = "make run" ] || fail "./dev run as a user with every package ran: $(cat "$tmp/calls")"
echo "ok: ./dev run as a user with every package runs make run"
