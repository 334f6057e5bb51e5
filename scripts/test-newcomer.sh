#!/usr/bin/env bash
# The README's two commands, typed as they stand, on a throw-away minimal
# Debian 12: a debootstrap --variant=minbase root in a temporary directory
# under build/, entered with chroot in its own mount, PID and network
# namespaces. There the README's quick start must work as written (its
# first command set up and answering, each line that says what it prints
# printing exactly that) and the second command must pass the whole suite.
# A normal user is told the apt-get command while something is missing, and
# runs the first command once all is installed. The inside part is
# scripts/test-newcomer-inside.sh; it prints the package counts and times.
#
# Two phases, because apt inside needs Debian's mirror and the test's own
# traffic must stay inside namespaces it made:
#  1. with the host's network (the only traffic of this test that leaves the
#     host: Debian's mirror, for debootstrap and the packages): make the root,
#     fill its package lists and download every package the two commands will
#     install into its apt cache (apt-get install --download-only), nothing
#     installed yet;
#  2. in a network namespace of its own with only loopback and a veth pair
#     holding the README's example address 192.168.1.20: the two commands,
#     whose apt-get update fails there and whose apt-get install takes the
#     cached packages.
# Mounts exist only in the namespaces' private mount tables, so they go with
# the namespaces; the trap removes the directory on every path. Nothing is
# written outside it: the host's /etc, /usr, $HOME and dpkg state stay as
# they were. Skips (exit 0, with the reason) without root, debootstrap or the
# mirror. PELORIN_DEBIAN_MIRROR overrides the mirror.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
mirror=${PELORIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
start=$SECONDS

skip() {
  echo "test-newcomer: SKIP: $*"
  exit 0
}
[ "$(uname -s)" = Linux ] || skip "needs Linux (debootstrap, namespaces)"
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, namespaces)"
for tool in debootstrap unshare chroot ip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (make test-newcomer installs debootstrap)"
done
mkdir -p build
# The root, its apt cache and two build trees take about 3 GB.
free_kib=$(df -Pk build | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge $((5 * 1024 * 1024)) ] || skip "less than 5 GB free under build/"

tmp=$(mktemp -d "$tree/build/newcomer.XXXXXX")
root=$tmp/root
ns_pid=
cleanup() {
  status=$?
  trap - EXIT INT TERM
  # --kill-child: the namespace's first process, and with it every process
  # of the namespace, dies with unshare (which ignores SIGTERM while its
  # child runs); its mounts go with the last of them.
  if [ -n "$ns_pid" ]; then
    kill -KILL "$ns_pid" 2>/dev/null || true
    wait "$ns_pid" 2>/dev/null || true
    local _ proc busy
    for _ in $(seq 50); do
      busy=0
      for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/root" 2>/dev/null)" != "$root" ] || { busy=1; break; }
      done
      [ "$busy" -eq 1 ] || break
      sleep 0.2
    done
  fi
  # --one-file-system: a mount still seen here (none is made in this
  # namespace) is left alone, not emptied.
  rm -rf --one-file-system "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs "$@" in private mount and PID namespaces (and more unshare options
# before --), in the background so that a signal reaches the trap at once.
in_namespaces() {
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  unshare --mount --propagation private --pid --fork --kill-child "${options[@]}" -- "$@" &
  ns_pid=$!
  local rc=0
  wait "$ns_pid" || rc=$?
  ns_pid=
  return "$rc"
}

# Enters the root: the root bound on itself, the kernel's file systems, a
# fresh /run, /tmp and /dev/shm, then chroot.  enter.sh net|host ROOT COMMAND...: with net it
# first brings up loopback and the veth pair of the namespace (with the
# host's ip: the root has none yet).
cat >"$tmp/enter.sh" <<'EOF'
set -eu
network=$1 root=$2
shift 2
if [ "$network" = net ]; then
  ip link set lo up
  ip link add lan0 type veth peer name lan1
  ip address add 192.168.1.20/24 dev lan0
  ip link set lan0 up
  ip link set lan1 up
fi
# The root a mount of its own, as / is on a real system: ip netns add and
# the package tests' overlay of / need / to be a mount point.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
EOF

echo "=== phase 1: the root and its packages, from $mirror"
t=$SECONDS
if ! in_namespaces -- debootstrap --variant=minbase bookworm "$root" "$mirror" >"$tmp/debootstrap.log" 2>&1; then
  if grep -q -i -E 'resolve|connect|download|fetch' "$tmp/debootstrap.log"; then
    tail -n 3 "$tmp/debootstrap.log"
    skip "the Debian mirror $mirror cannot be reached"
  fi
  cat "$tmp/debootstrap.log" >&2
  echo "test-newcomer: debootstrap failed" >&2
  exit 1
fi
echo "debootstrap: $((SECONDS - t)) s"
# The packages both commands install: the list of scripts/install-deps.sh.
mapfile -t packages < <(bash scripts/install-deps.sh --list)
t=$SECONDS
in_namespaces -- bash "$tmp/enter.sh" host "$root" sh -c '
  apt-get -q update >/dev/null &&
  apt-get -q -y --no-install-recommends --download-only install "$@" >/dev/null' sh "${packages[@]}"
echo "package lists and $(find "$root/var/cache/apt/archives" -name '*.deb' | wc -l) packages downloaded: $((SECONDS - t)) s"

# The source as a newcomer has it: the files of this tree, without build/.
mkdir -p "$root/srv/pelorin"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -C "$root/srv/pelorin" -xf -
else
  tar --exclude=./build -cf - . | tar -C "$root/srv/pelorin" -xf -
fi

echo "=== phase 2: the README's commands in the root, in a network namespace of its own"
in_namespaces --net -- bash "$tmp/enter.sh" net "$root" bash /srv/pelorin/scripts/test-newcomer-inside.sh
echo "=== test-newcomer passed in $((SECONDS - start)) s"
