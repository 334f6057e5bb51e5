#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any is
# missing. As root it installs them; otherwise it prints the command.
#   install-deps.sh [--build|--run] [--list] [PACKAGE...]
# --build: only what building the programs needs; --run: that and the tools
# the README's quick start uses (make run, ./dev run); without either, what
# the tests need as well (make test, ./dev test and the other test targets).
# --list: prints the packages, one a line, and checks nothing.
# Further arguments name more Debian packages, for the targets that need them.
# On macOS it checks the tools and libraries instead and says how to install
# what is missing with Homebrew or MacPorts; it installs nothing there.
set -euo pipefail

build_only=0 run=0 list=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build_only=1 ;;
    --run) build_only=1 run=1 ;;
    --list) list=1 ;;
    *) break ;;
  esac
  shift
done

# Building: the compiler, CMake and libyaml, found through pkg-config.
build_packages=(cmake g++ make pkg-config libyaml-dev)
# The quick start: python3 serves the example's "web" port, nc asks by UDP.
run_packages=(python3 netcat-openbsd)
# The tests: GoogleTest; iproute2 (namespaces) and python3 (above) for the
# end-to-end tests; ruby checks the Homebrew formula; the packaging tests use
# dpkg-dev (build flags, library dependencies), lintian, groff and man-db
# (the man pages) and systemd (systemd-analyze); abigail-tools compares
# libpelorin's ABI with its baseline, valgrind runs a library test;
# python3-pytest runs the Python module's tests, python3-setuptools and
# python3-wheel build it as a wheel. The tests only skip when one is missing:
# installing belongs here.
test_packages=(libgtest-dev libgmock-dev iproute2 ruby dpkg-dev lintian groff-base man-db systemd abigail-tools
  valgrind python3-pytest python3-setuptools python3-wheel)
# The client commands the pages show (tests/e2e/page_commands_test.cpp);
# netcat-openbsd comes with the quick start's tools.
test_packages+=(socat)
packages=("${build_packages[@]}")
[ "$build_only" -eq 1 ] && [ "$run" -eq 0 ] || packages+=("${run_packages[@]}")
[ "$build_only" -eq 1 ] || packages+=("${test_packages[@]}")
packages+=("$@")
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

if [ "$(uname -s)" = Darwin ]; then
  missing=()
  xcode-select -p >/dev/null 2>&1 || missing+=("the Xcode command line tools")
  command -v cmake >/dev/null || missing+=(cmake)
  if command -v pkg-config >/dev/null; then
    pkg-config --exists yaml-0.1 || missing+=(libyaml)
    [ "$build_only" -eq 1 ] || pkg-config --exists gtest gmock || missing+=("googletest (for the tests)")
  else
    missing+=(pkg-config "libyaml (found through pkg-config)")
    [ "$build_only" -eq 1 ] || missing+=("googletest (for the tests)")
  fi
  if [ $# -gt 0 ]; then
    echo "This target needs Debian packages ($*); run it on Debian." >&2
    exit 1
  fi
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "Missing on this Mac: $(IFS=,; echo "${missing[*]}" | sed 's/,/, /g')" >&2
  echo "Install them with:" >&2
  echo "  xcode-select --install                               # the command line tools, once" >&2
  if [ "$build_only" -eq 1 ]; then
    echo "  brew install cmake pkgconf libyaml                   # Homebrew" >&2
    echo "  sudo port install cmake pkgconfig libyaml            # or MacPorts" >&2
  else
    echo "  brew install cmake pkgconf libyaml googletest        # Homebrew" >&2
    echo "  sudo port install cmake pkgconfig libyaml gtest      # or MacPorts" >&2
  fi
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)"; then
    missing+=("$p")
  fi
done
# A package of another architecture (libyaml-dev:arm64) needs that
# architecture added to dpkg.
architectures=()
for p in "${missing[@]}"; do
  case $p in
    *:*) grep -qx "${p#*:}" <<<"$(dpkg --print-foreign-architectures)" || architectures+=("${p#*:}") ;;
  esac
done

[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  for a in $(printf '%s\n' "${architectures[@]}" | sort -u); do echo "  dpkg --add-architecture $a" >&2; done
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
for a in $(printf '%s\n' "${architectures[@]}" | sort -u); do dpkg --add-architecture "$a"; done
# A fresh system (a debootstrap root, a new CI machine) has no package lists
# yet: without them nothing can be installed. Lists that are there already
# do when the mirror cannot be reached, with what is in apt's cache.
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  apt-get update || echo "install-deps.sh: apt-get update failed; installing with the package lists already here" >&2
else
  apt-get update
fi
apt-get install -y --no-install-recommends "${missing[@]}"
