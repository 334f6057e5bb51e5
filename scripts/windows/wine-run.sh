#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix of its own, made in a
# fresh temp dir (under TMPDIR) and removed afterwards, with the prefix's
# wineserver ended on every way out: nothing is left in $HOME, in /tmp or
# running. The program's exit status is this script's.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
# CMake's CROSSCOMPILING_EMULATOR of the Windows build (cmake/mingw-w64.cmake).
set -uo pipefail
. "$(dirname "$0")/wine-env.sh"
[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
cleanup() {
  wine_prefix_end
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wine_prefix_start "$dir" || exit
wine_run "$@"
