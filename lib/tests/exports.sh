#!/usr/bin/env bash
# What libpelorin.so exports: the calls that include/pelorin.h declares, each
# at version PELORIN_1, and nothing else; the same list as the Debian symbols
# file; and the SONAME libpelorin.so.1.
#   exports.sh LIBRARY HEADER SYMBOLS_FILE
# readelf reads the ELF files of every architecture (a cross build's too).
set -euo pipefail
library=$1 header=$2 symbols=$3
command -v readelf >/dev/null || { echo "skipped: readelf is missing (binutils)"; exit 77; }
fail=0

# Every defined dynamic symbol, with its version: "pelorin_find@@PELORIN_1".
# (nm -D --defined-only --with-symbol-versions, as readelf shows it.)
exported=$(readelf --dyn-syms -W "$library" | awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $8 != "" {print $8}' | sort)
others=$(grep -v -E '^(pelorin_[a-z0-9_]+@@PELORIN_1|PELORIN_1(@@PELORIN_1)?)$' <<<"$exported" || true)
if [ -n "$others" ]; then
  echo "exported beyond pelorin_*@@PELORIN_1:" >&2
  echo "$others" >&2
  fail=1
fi
names=$(grep -o -E '^pelorin_[a-z0-9_]+' <<<"$exported" | sort -u)

# The header's calls: each declaration names its function after PELORIN_EXPORT.
declared=$(tr '\n' ' ' <"$header" | grep -o -E 'PELORIN_EXPORT [^;(]*\bpelorin_[a-z0-9_]+\(' |
  grep -o -E 'pelorin_[a-z0-9_]+\($' | tr -d '(' | sort -u)
if [ "$names" != "$declared" ]; then
  echo "the exported calls differ from those pelorin.h declares (< exported, > declared):" >&2
  diff <(echo "$names") <(echo "$declared") >&2 || true
  fail=1
fi

# The symbols file (dpkg-gensymbols format): " name@PELORIN_1 version".
listed=$(grep -o -E '^ pelorin_[a-z0-9_]+@PELORIN_1' "$symbols" | sed 's/^ //; s/@PELORIN_1$//' | sort -u)
if [ "$names" != "$listed" ]; then
  echo "the exported calls differ from $symbols (< exported, > listed):" >&2
  diff <(echo "$names") <(echo "$listed") >&2 || true
  fail=1
fi

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
if [ "$soname" != libpelorin.so.1 ]; then
  echo "SONAME is '$soname', not libpelorin.so.1" >&2
  fail=1
fi
[ "$fail" -eq 0 ] && echo "exports: $(wc -l <<<"$names") pelorin_* calls at PELORIN_1, as pelorin.h and $symbols say"
exit "$fail"
