#!/usr/bin/env bash
# Builds libyaml as a static library for each macOS target, with the
# target's zig cc, into the cache, unless that build is there already. The
# sources come from Debian's source package, fetched with a private apt
# source list and private package lists in the cache: nothing of the
# machine's apt configuration or state changes. The upstream tarball is
# checked against its pinned sha256 and against the signed .dsc that lists it.
#
# Needs the wrappers of scripts/macos/install-zig.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

downloads=$PELORIN_CACHE/downloads
orig=$downloads/$LIBYAML_ORIG
debian_version=$LIBYAML_VERSION-1
mirror=${PELORIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

fetch_sources() {
  local apt=$PELORIN_CACHE/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$downloads"
  [ -f "$keyring" ] || { echo "$keyring is missing (Debian package debian-archive-keyring)" >&2; exit 1; }
  cat >"$apt/src.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: bookworm
Components: main
Signed-By: $keyring
SOURCES
  local options=(
    -o "Dir::Etc::sourcelist=$apt/src.sources"
    -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache"
  )
  # As root apt fetches as the _apt user, who cannot write to this cache.
  [ "$(id -u)" -ne 0 ] || options+=(-o APT::Sandbox::User=root)
  apt-get "${options[@]}" -qq update
  local work
  work=$(mktemp -d "$downloads/libyaml.XXXXXX")
  (cd "$work" && apt-get "${options[@]}" -qq source --download-only "libyaml=$debian_version" >/dev/null)
  local dsc=$work/libyaml_$debian_version.dsc
  local sum
  sum=$(sha256_of "$work/$LIBYAML_ORIG")
  if [ "$sum" != "$LIBYAML_SHA256" ]; then
    echo "$LIBYAML_ORIG: sha256 $sum, expected $LIBYAML_SHA256" >&2
    exit 1
  fi
  # The .dsc's Checksums-Sha256 lines read " SUM SIZE NAME".
  if ! grep -qx " $LIBYAML_SHA256 [0-9]* $LIBYAML_ORIG" "$dsc"; then
    echo "$(basename "$dsc") does not list $LIBYAML_ORIG with sha256 $LIBYAML_SHA256" >&2
    exit 1
  fi
  mv "$dsc" "$downloads/"
  mv "$work/$LIBYAML_ORIG" "$orig"
  rm -rf "$work"
}

if [ ! -f "$orig" ] || [ "$(sha256_of "$orig")" != "$LIBYAML_SHA256" ]; then
  rm -f "$orig"
  echo "Fetching libyaml $debian_version from Debian's source packages"
  fetch_sources
fi

# The defines stand in for the config.h that upstream's configure writes.
cflags=(-O2 -DYAML_VERSION_MAJOR=0 -DYAML_VERSION_MINOR=2 -DYAML_VERSION_PATCH=5
        '-DYAML_VERSION_STRING="0.2.5"')
# The sources are unpacked in a scratch directory of random name, which the
# library would carry in its assert messages (__FILE__): name it the same
# on every run, so the programs come out the same.
source_map=-ffile-prefix-map=SOURCE=libyaml-$LIBYAML_VERSION
for target in "${MACOS_TARGETS[@]}"; do
  prefix=$(macos_libyaml_prefix "$target")
  # What the build depends on; a change of any of it builds again.
  recipe="libyaml $LIBYAML_SHA256 zig $ZIG_VERSION $target.$MACOS_MIN_VERSION ${cflags[*]} $source_map"
  if [ -f "$prefix/recipe" ] && [ "$(cat "$prefix/recipe")" = "$recipe" ]; then
    continue
  fi
  echo "Building libyaml $LIBYAML_VERSION for $target"
  toolchain=$(macos_toolchain_dir "$target")
  work=$(mktemp -d "$PELORIN_CACHE/libyaml-build.XXXXXX")
  tar -xzf "$orig" -C "$work"
  source_dir=$work/libyaml-$LIBYAML_VERSION
  mkdir -p "$work/obj" "$work/prefix/include" "$work/prefix/lib/pkgconfig"
  for c in "$source_dir"/src/*.c; do
    "$toolchain/cc" "${cflags[@]}" "${source_map/SOURCE/$source_dir}" -I"$source_dir/include" \
      -c "$c" -o "$work/obj/$(basename "$c" .c).o"
  done
  "$toolchain/ar" rcs "$work/prefix/lib/libyaml.a" "$work"/obj/*.o
  cp "$source_dir/include/yaml.h" "$work/prefix/include/"
  sed -e "s|@prefix@|$prefix|" -e 's|@exec_prefix@|${prefix}|' \
      -e 's|@includedir@|${prefix}/include|' -e 's|@libdir@|${prefix}/lib|' \
      -e "s|@PACKAGE_VERSION@|$LIBYAML_VERSION|" \
      "$source_dir/yaml-0.1.pc.in" >"$work/prefix/lib/pkgconfig/yaml-0.1.pc"
  printf '%s\n' "$recipe" >"$work/prefix/recipe"
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  mv "$work/prefix" "$prefix"
  rm -rf "$work"
done
