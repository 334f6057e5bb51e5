#!/usr/bin/env bash
# What `make run` installs, and when it builds: scripts/install-deps.sh with
# --build names only what building needs, `make run` asks for that alone
# while `make test` asks for everything, as root only the build packages get
# installed, and a user who has them all gets a build. Nothing is installed
# or asked of the system: dpkg-query, dpkg, apt-get and id are stand-ins in
# a temporary PATH, which record what they were asked.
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

test_only=(libgtest-dev libgmock-dev ruby lintian dpkg-dev systemd groff-base man-db iproute2 python3 abigail-tools
  valgrind python3-pytest python3-setuptools python3-wheel)
building=(cmake g++ make pkg-config libyaml-dev)
build_list=$(deps 0 --list --build) || fail "install-deps.sh --list --build failed"
full_list=$(deps 0 --list) || fail "install-deps.sh --list failed"
[ ! -s "$tmp/calls" ] || fail "--list ran: $(cat "$tmp/calls")"
for p in "${building[@]}"; do
  grep -qxF "$p" <<<"$build_list" || fail "the build list lacks $p"
  grep -qxF "$p" <<<"$full_list" || fail "the full list lacks $p"
done
for p in "${test_only[@]}"; do
  ! grep -qxF "$p" <<<"$build_list" || fail "the build list holds $p, which only the tests need"
  grep -qxF "$p" <<<"$full_list" || fail "the full list lacks $p, which the tests need"
done
echo "ok: the build list holds the ${#building[@]} build packages and none of the tests' ones"

# The install step of each target, as make would run it.
for case in "run|bash scripts/install-deps.sh --build" "build|bash scripts/install-deps.sh --build" \
            "test|bash scripts/install-deps.sh" "test-posix|bash scripts/install-deps.sh" \
            "test-sanitize|bash scripts/install-deps.sh"; do
  target=${case%%|*} want=${case#*|}
  calls=$(make -s -n -C "$src" "$target" | grep 'install-deps\.sh' || true)
  [ "$calls" = "$want" ] || fail "make $target installs with '$calls', not '$want'"
done
echo "ok: make run and make build install only the build packages, the test targets all of them"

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
[ "$asked" = "$(printf '%s\n' "${test_only[@]}" | sort)" ] || fail "the full set as a user says:"$'\n'"$out"
[ ! -s "$tmp/calls" ] || fail "as a user it ran: $(cat "$tmp/calls")"
echo "ok: a user with the build packages builds; the tests' packages are asked for only by the full set"
