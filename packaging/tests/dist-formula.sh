#!/usr/bin/env bash
# The Homebrew formula that make dist writes for its source archive
# (scripts/dist.sh --formula): for archives of different contents, the
# written formula carries each archive's own sha256 and the given url,
# differs from the template in packaging/homebrew in those lines only (and
# the comment above them), builds with pkgconf, and is valid Ruby.
#   dist-formula.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2
template=$src/packaging/homebrew/pelorin.rb
fail() { echo "FAIL: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two small source archives that differ in one byte, each with its url.
cases=(
  "one|https://example.org/releases/v$version/pelorin-$version.tar.gz"
  "two|file:///srv/dist/pelorin-$version.tar.gz"
)
sums=()
for case in "${cases[@]}"; do
  content=${case%%|*} url=${case#*|}
  dir=$tmp/$content
  mkdir -p "$dir/pelorin-$version"
  printf 'project(pelorin VERSION %s)\n# %s\n' "$version" "$content" >"$dir/pelorin-$version/CMakeLists.txt"
  archive=$dir/pelorin-$version.tar.gz
  tar -C "$dir" -cf - "pelorin-$version" | gzip -9n >"$archive"
  sum=$(sha256sum "$archive" | cut -d' ' -f1)
  sums+=("$sum")

  formula=$dir/pelorin.rb
  bash "$src/scripts/dist.sh" --formula "$archive" "$url" "$formula" || fail "dist.sh --formula failed for $content"
  [ "$(grep -c '^  sha256 ' "$formula")" = 1 ] || fail "$content: not one sha256 line"
  written_sum=$(sed -n 's/^  sha256 "\(.*\)"$/\1/p' "$formula")
  [ "$written_sum" = "$sum" ] || fail "$content: formula sha256 $written_sum, archive $sum"
  grep -qxF "  url \"$url\"" "$formula" || fail "$content: no line url \"$url\""
  grep -qxF '  depends_on "pkgconf" => [:build, :test]' "$formula" || fail "$content: no build and test dependency on pkgconf"
  ! grep -q 'depends_on "pkg-config"' "$formula" || fail "$content: names pkg-config, which Homebrew calls pkgconf"
  # Only the url, the sha256 and the comment above them differ.
  changed=$(diff "$template" "$formula" | grep '^>' | grep -Ev '^>   (url|sha256) |^>   # ' || true)
  [ -z "$changed" ] || fail "$content: the formula differs from the template in:"$'\n'"$changed"
  [ "$(diff "$template" "$formula" | grep -c '^>')" = 3 ] || fail "$content: expected 3 changed lines:"$'\n'"$(diff "$template" "$formula" || true)"
  echo "ok: $content: sha256 $sum and url $url"
done
[ "${sums[0]}" != "${sums[1]}" ] || fail "two different archives got the same sha256"

if command -v ruby >/dev/null; then
  out=$(ruby -c "$tmp/one/pelorin.rb" 2>&1) || fail "ruby -c on the written formula:"$'\n'"$out"
  echo "ok: the written formula is valid Ruby"
else
  echo "SKIP: ruby is not installed: the written formula's syntax is not checked"
  exit 77
fi
