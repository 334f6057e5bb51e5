#!/usr/bin/env bash
# The Homebrew formula: its Ruby syntax (ruby -c), and its `test do` block
# run here, without Homebrew, against the build tree installed into a
# temporary prefix (pelorin and pelorin-ask on loopback, and a C program
# built there against libpelorin with the flags of its pelorin.pc).
#   homebrew-formula.sh PACKAGING_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
formula=$src/homebrew/pelorin.rb
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v ruby >/dev/null || { echo "SKIP: ruby is not installed (apt-get install ruby)"; exit 77; }
command -v pkgconf >/dev/null || { echo "SKIP: pkgconf is not installed (apt-get install pkgconf)"; exit 77; }
out=$(ruby -c "$formula" 2>&1) || fail "ruby -c $formula:"$'\n'"$out"
[ "$out" = "Syntax OK" ] || fail "ruby -c $formula says:"$'\n'"$out"
echo "ok: ruby -c finds the formula's syntax correct"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
# The programs of a cross build run under the emulator the build names
# (PELORIN_TEST_EMULATOR): the test block gets a prefix whose programs start
# the installed ones through it.
prefix=$tmp/prefix
# The build's C compiler: cached when given on the command line or as CC, in
# the compiler file CMake writes when a toolchain file names it.
build_c_compiler() {
    local cc
    cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    [ -n "$cc" ] || cc=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCCompiler.cmake 2>/dev/null | sed -n 1p)
    [ -n "$cc" ] || fail "no C compiler named in $build"
    echo "$cc"
}
# libpelorin is installed there as it is (its pelorin.pc naming that
# prefix), and the C compiler of the test block is the build's, whose
# program it replaces with a launcher too.
if [ -n "${PELORIN_TEST_EMULATOR:-}" ]; then
    prefix=$tmp/emulated
    for component in library development; do
        cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
    done
    for program in "$tmp"/prefix/bin/* "$tmp"/prefix/sbin/*; do
        launcher=$prefix/${program#"$tmp/prefix/"}
        mkdir -p "${launcher%/*}"
        printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$PELORIN_TEST_EMULATOR" "$program" >"$launcher"
        chmod +x "$launcher"
    done
    cc=$(build_c_compiler)
    cat >"$tmp/cc" <<EOF
#!/bin/bash
# The build's compiler; the program it writes (-o FILE) runs under the emulator.
set -e
out=a.out args=("\$@")
for ((i = 0; i < \${#args[@]}; i++)); do [ "\${args[i]}" != -o ] || out=\${args[i + 1]}; done
$cc "\$@"
mv "\$out" "\$out.target"
printf '#!/bin/sh\\nexec %s "%s" "\$@"\\n' "$PELORIN_TEST_EMULATOR" "\$(cd "\$(dirname "\$out")" && pwd)/\${out##*/}.target" >"\$out"
chmod +x "\$out"
EOF
    chmod +x "$tmp/cc"
    export PELORIN_TEST_CC=$tmp/cc
elif grep -q '^CMAKE_CXX_FLAGS:STRING=.*sanitize' "$build/CMakeCache.txt"; then
    # A sanitizer build's library calls the sanitizers' runtime: the test
    # block's program links it as the build does, the C++ part included.
    cc=$(build_c_compiler)
    flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build/CMakeCache.txt")
    printf '#!/bin/sh\nexec %s %s -fsanitize-link-c++-runtime "$@" -lstdc++\n' "$cc" "$flags" >"$tmp/cc"
    chmod +x "$tmp/cc"
    export PELORIN_TEST_CC=$tmp/cc
fi
mkdir "$tmp/testpath"
status=0
timeout 60 ruby "$src/tests/homebrew-stub.rb" "$formula" "$version" "$prefix" "$tmp/testpath" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for f in "$tmp"/testpath/*.txt; do [ -f "$f" ] && { echo "--- ${f##*/}:"; cat "$f"; }; done >&2
fi
exit "$status"
