#!/usr/bin/env bash
# Builds the Debian package of pelorin (binaries, man pages, systemd unit,
# /etc/pelorin/config.yaml as a conffile) with CPack.
#
#   bash packaging/build-package.sh [BUILD_DIR]     (default: build/package)
#
# The last line printed is the path of the .deb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/package}"
jobs="${JOBS:-2}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DPELORIN_INSTALL_CONFIG=ON -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_FUZZ=OFF >&2
cmake --build "$build" -j "$jobs" >&2
rm -f "$build"/pelorin_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake) >&2
debs=("$build"/pelorin_*.deb)
[ -f "${debs[0]}" ] || { echo "build-package.sh: no package was made in $build" >&2; exit 1; }
echo "${debs[0]}"
