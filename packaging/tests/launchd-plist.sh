#!/usr/bin/env bash
# The launchd job parses as a property list, holds the keys a LaunchDaemon
# needs, and names the paths of an install with the prefix /usr/local, where
# that install really puts pelorin.
#   launchd-plist.sh PACKAGING_DIR BUILD_DIR SBINDIR SYSCONFDIR
set -euo pipefail
src=$1 build=$2 sbindir=$3 sysconfdir=$4
plist=$src/org.pelorin.pelorin.plist
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python=$(command -v python3 || true)
[ -n "$python" ] || { echo "SKIP: python3 is needed to read the property list"; exit 77; }

if command -v plutil >/dev/null; then plutil -lint "$plist" || fail "plutil -lint"; fi

# What `cmake --install --prefix /usr/local` makes, here under DESTDIR.
DESTDIR="$tmp" cmake --install "$build" --prefix /usr/local >/dev/null
program=/usr/local/$sbindir/pelorin
[ -x "$tmp$program" ] || fail "the install with prefix /usr/local has no $program"

check() {  # PLIST
    "$python" - "$1" "$program" "/usr/local/$sysconfdir/pelorin" <<'PY'
import plistlib, sys
path, program, workdir = sys.argv[1:4]
with open(path, "rb") as f:
    job = plistlib.load(f)
def need(key, kind):
    if key not in job:
        sys.exit(f"FAIL: {path}: no {key}")
    if not isinstance(job[key], kind):
        sys.exit(f"FAIL: {path}: {key} is a {type(job[key]).__name__}")
    return job[key]
need("Label", str)
args = need("ProgramArguments", list)
if args != [program]:
    sys.exit(f"FAIL: {path}: ProgramArguments is {args}, want [{program!r}] (pelorin takes no arguments)")
if need("WorkingDirectory", str) != workdir:
    sys.exit(f"FAIL: {path}: WorkingDirectory is {job['WorkingDirectory']}, want {workdir}")
if need("RunAtLoad", bool) is not True:
    sys.exit(f"FAIL: {path}: RunAtLoad is not true")
if not isinstance(job.get("KeepAlive"), (bool, dict)) or job["KeepAlive"] in (False, {}):
    sys.exit(f"FAIL: {path}: KeepAlive is missing or off")
for key in ("StandardOutPath", "StandardErrorPath"):
    if not need(key, str).startswith("/"):
        sys.exit(f"FAIL: {path}: {key} is not an absolute path")
if not path.endswith(job["Label"] + ".plist"):
    sys.exit(f"FAIL: {path}: the file name does not match the Label {job['Label']}")
print(f"ok: {path}: {job['Label']} runs {program} in {workdir}")
PY
}
check "$plist"
# On macOS the install carries its own copy, with the prefix's paths.
installed=$tmp/usr/local/share/pelorin/org.pelorin.pelorin.plist
if [ -f "$installed" ]; then check "$installed"; fi
