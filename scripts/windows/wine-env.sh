# shellcheck shell=bash
# Sourced by wine-run.sh and the Windows end-to-end test: a Wine prefix in
# a temp dir of the caller's, and its end. Nothing of Wine goes to $HOME,
# to the cache or config folders, or to TMPDIR outside that dir.
#
#   wine_prefix_start DIR   makes DIR/prefix and exports what Wine reads
#   wine_run PROGRAM [ARGS...]
#   wine_prefix_end         ends the prefix's wineserver and every process
#                           in it, and removes wineserver's socket folder

WINE=${PELORIN_WINE:-/usr/lib/wine/wine64}
WINESERVER=${PELORIN_WINESERVER:-/usr/lib/wine/wineserver}
wine_server_dir=

wine_prefix_start() {
  local dir=$1
  [ -x "$WINE" ] || { echo "$WINE not found (Debian package wine64)" >&2; return 127; }
  export WINEPREFIX=$dir/prefix WINEDEBUG=-all
  # No Mono or Gecko to install, no window.
  export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  export HOME=$dir/home XDG_CACHE_HOME=$dir/cache XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data TMPDIR=$dir/tmp
  mkdir -p "$WINEPREFIX" "$HOME" "$TMPDIR"
  # wineserver's socket folder, named by the prefix's device and inode.
  wine_server_dir=/tmp/.wine-$(id -u)/server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  # The prefix is made now, so that what Wine says while making it (it
  # finds no 32-bit Wine) stays out of the programs' output.
  "$WINE" wineboot --init >/dev/null 2>&1
}

wine_run() { "$WINE" "$@"; }

wine_prefix_end() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w >/dev/null 2>&1
  [ -z "$wine_server_dir" ] || rm -rf "$wine_server_dir"
  rmdir "/tmp/.wine-$(id -u)" 2>/dev/null
  return 0
}
