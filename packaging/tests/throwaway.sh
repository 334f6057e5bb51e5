# shellcheck shell=bash
# Sourced by the package tests: a throw-away copy of this system, in which
# dpkg may install, remove and purge without touching the real one.
#
#   why=$(throwaway_unusable) && [ -z "$why" ]     (outside: can one be made?)
#   unshare --mount --propagation private ... bash -c '. throwaway.sh; throwaway_mount DIR; chroot DIR/root ...'
#
# throwaway_mount DIR mounts a tmpfs on DIR and, on DIR/root, an overlay
# whose lower layer is / and whose upper layer lives on that tmpfs, with
# its own /proc, /dev (bound), /tmp and /run (empty, so no maintainer
# script finds a running systemd to talk to). Every change lands on the
# tmpfs, which goes with the mount namespace; the private propagation keeps
# all these mounts out of the host's view. Mounts of the host other than /
# (a separate /home, say) are not in the copy: bind what is needed with
# throwaway_bind.

throwaway_marker=/.pelorin-throwaway

throwaway_mount() {  # DIR
    local d=$1
    mount -t tmpfs -o mode=0755 pelorin-throwaway "$d"
    mkdir "$d/upper" "$d/work" "$d/root"
    mount -t overlay pelorin-throwaway -o "lowerdir=/,upperdir=$d/upper,workdir=$d/work" "$d/root"
    mount -t proc proc "$d/root/proc"
    mount --bind /dev "$d/root/dev"
    mount -t tmpfs -o mode=1777 pelorin-throwaway "$d/root/tmp"
    mount -t tmpfs -o mode=0755 pelorin-throwaway "$d/root/run"
    touch "$d/root$throwaway_marker"
}

throwaway_bind() {  # ROOT PATH [ro]: PATH of the host at the same place in ROOT
    mkdir -p "$1$2"
    mount --bind "$2" "$1$2"
    [ "${3:-}" != ro ] || mount -o remount,bind,ro "$1$2"
}

# Inside the chroot: true only in a throw-away root, so that a test never
# runs dpkg on a real system by mistake.
throwaway_inside() {
    [ -e "$throwaway_marker" ] && [ "$(stat -f -c %T /)" = overlayfs ]
}

throwaway_unusable() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "a throw-away system (mount namespace, overlayfs, chroot) needs root"
        return
    fi
    local tool
    for tool in unshare chroot mount stat; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed"; return; }
    done
    local probe out
    probe=$(mktemp -d)
    if ! out=$(unshare --mount --propagation private bash -c \
        '. "$1"; throwaway_mount "$2" && chroot "$2/root" /bin/sh -c "test -e $throwaway_marker"' \
        _ "${BASH_SOURCE[0]}" "$probe" 2>&1); then
        echo "cannot mount an overlay of / in a private mount namespace and chroot into it: $out"
    fi
    rmdir "$probe"
}
