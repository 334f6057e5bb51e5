#!/usr/bin/env bash
# Renders the man pages with groff and with man, both with warnings on, and
# fails on any warning; checks that each page has its sections.
#   man-pages.sh MAN_DIR
set -euo pipefail
dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v groff >/dev/null; then
    echo "SKIP: groff is not installed (scripts/install-deps.sh installs groff-base and man-db)"
    exit 77
fi

for page in "$dir"/*.[1-8]; do
    out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page: $out"
    [ -z "$out" ] || fail "groff warns about $page:"$'\n'"$out"
    if command -v man >/dev/null; then
        out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
            fail "man failed on $page: $out"
        [ -z "$out" ] || fail "man warns about $page:"$'\n'"$out"
    fi
    ! grep -qiE 'spe[c]ification' "$page" || fail "$page refers to a design document instead of describing pelorin"
    # Each page names the licence, before SEE ALSO.
    grep -q 'the pelorin authors\. .*MIT licence.*/usr/share/doc/pelorin/copyright' <<<"$(sed -n '/^\.SH COPYRIGHT$/,/^\.SH/p' "$page" | tr '\n' ' ')" ||
        fail "$page has no COPYRIGHT section naming the authors, the MIT licence and /usr/share/doc/pelorin/copyright"
    [ "$(grep '^\.SH' "$page" | tail -n 2 | sed -n 1p)" = ".SH COPYRIGHT" ] || fail "$page: COPYRIGHT is not the section before SEE ALSO"
    echo "ok: $page renders without warnings"
done

need_sections() {  # PAGE SECTION...
    local page=$1
    shift
    for s in "$@"; do grep -qx "\.SH \"\?$s\"\?" "$dir/$page" || fail "$page has no section $s"; done
}
need_sections pelorin.8 NAME SYNOPSIS DESCRIPTION PROTOCOL OUTPUT 'EXIT STATUS' SIGNALS FILES 'SECURITY CONSIDERATIONS' \
    EXAMPLES 'SEE ALSO'
need_sections pelorin.yaml.5 NAME DESCRIPTION KEYS 'INTEGER VALUES' 'ANCHORS, ALIASES AND MERGE KEYS' DIAGNOSTICS \
    EXAMPLES 'SEE ALSO'
need_sections pelorin-ask.1 NAME SYNOPSIS OPTIONS OUTPUT 'EXIT STATUS' EXAMPLES
need_sections pelorin.3 NAME LIBRARY SYNOPSIS DESCRIPTION 'RETURN VALUE' EXAMPLES 'SEE ALSO'
need_sections pelorin-check.1 NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT 'EXIT STATUS' EXAMPLES 'SEE ALSO'
for key in server_port services '<<' '!!int'; do
    grep -qF "$key" "$dir/pelorin.yaml.5" || fail "pelorin.yaml.5 does not describe $key"
done
for option in port timeout all json; do
    grep -qF "\\-\\-$option" "$dir/pelorin-ask.1" || fail "pelorin-ask.1 does not describe --$option"
done
echo "ok: sections present"
