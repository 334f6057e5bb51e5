#!/usr/bin/env bash
# Builds the Debian package of pelorin: a Release build with Debian's build
# flags, installed with the prefix /usr into a staging directory, laid out
# as Debian policy asks (man pages and changelogs compressed with gzip -9n,
# the copyright file, md5sums, the maintainer scripts), and packed with
# dpkg-deb. Files are owned by root whoever builds it, and two builds of the
# same commit give the same package (SOURCE_DATE_EPOCH, from the last commit),
# wherever the tree and the build directory are.
#
#   bash packaging/build-package.sh [BUILD_DIR]     (default: build/package)
#
# The last line printed is the path of the .deb.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/package}"
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs="${JOBS:-2}"
debian=$root/packaging/debian
umask 022
for tool in dpkg-deb dpkg-buildflags dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "build-package.sh: $tool is missing (apt-get install dpkg-dev)" >&2; exit 1; }
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Hardened as Debian builds its packages: fortified functions, stack
# protector, read-only relocations bound at start.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
# Neither the source nor the build directory's path ends up in the programs
# (through the build id), so any checkout and build directory give the same.
prefix_maps="-ffile-prefix-map=$root=. -ffile-prefix-map=$build=build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) $prefix_maps" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DPELORIN_INSTALL_CONFIG=ON -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_FUZZ=OFF >&2
cmake --build "$build" -j "$jobs" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-1
arch=$(dpkg --print-architecture)
maintainer=$(sed -n 's/^Maintainer: //p' "$debian/control")
stage=$build/stage
rm -rf "$stage" "$build"/pelorin_*.deb
# The programs' files only: libpelorin's components (library, development)
# are packages of their own.
DESTDIR="$stage" cmake --install "$build" --strip --component Unspecified >&2
# What dh_strip drops as well: the compiler's version notes.
find "$stage/usr/bin" "$stage/usr/sbin" -type f -exec strip --remove-section=.comment --remove-section=.note {} +

doc=$stage/usr/share/doc/pelorin
find "$stage/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
install -m 644 "$debian/copyright" "$doc/copyright"
sed "s/@MAINTAINER@/$maintainer/" "$debian/changelog" | gzip -9n >"$doc/changelog.Debian.gz"
gzip -9n <"$root/CHANGELOG.md" >"$doc/changelog.gz"
chmod 644 "$doc"/*.gz

mkdir -p "$stage/DEBIAN"
install -m 644 "$debian/conffiles" "$stage/DEBIAN/"
install -m 755 "$debian/postinst" "$debian/prerm" "$debian/postrm" "$stage/DEBIAN/"
(cd "$stage" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' |
    LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/md5sums"

# The libraries the programs link, as package names with versions;
# dpkg-shlibdeps wants to run beside a debian/control.
shlib=$build/shlibdeps
rm -rf "$shlib"
mkdir -p "$shlib/debian"
printf 'Source: pelorin\n\nPackage: pelorin\nArchitecture: any\n' >"$shlib/debian/control"
programs=()
while IFS= read -r -d '' f; do programs+=("$f"); done < <(find "$stage/usr/bin" "$stage/usr/sbin" -type f -print0)
depends=$(cd "$shlib" && dpkg-shlibdeps -O "${programs[@]}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "build-package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -s -k --apparent-size "$stage" --exclude=DEBIAN | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    "$debian/control" >"$stage/DEBIAN/control"

deb=$build/pelorin_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >&2
echo "$deb"
