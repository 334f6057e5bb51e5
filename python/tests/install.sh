#!/usr/bin/env bash
# The module and the library installed by cmake --install into one prefix:
# `import pelorin` there loads the library of that prefix, with nothing set.
#   install.sh BUILD_DIR PYTHON3
set -euo pipefail
build=$1 python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" --component library >/dev/null
cmake --install "$build" --prefix "$tmp/prefix" --component python >/dev/null
site=$tmp/prefix/lib/python3/dist-packages
[ -f "$site/pelorin/__init__.py" ] && [ -f "$site/pelorin/py.typed" ] || {
  echo "the python component did not install the module into $site"; exit 1
}
library=$(find "$tmp/prefix" \( -name 'libpelorin.so.1' -o -name 'libpelorin.1.dylib' \) -print -quit)
[ -n "$library" ] || { echo "the library component installed no libpelorin"; exit 1; }

loaded=$(cd / && env -u PELORIN_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -c 'import pelorin; print(pelorin.LIBRARY)')
if [ "$loaded" != "$library" ]; then
  echo "import pelorin loaded $loaded, not the library installed with it ($library)"
  exit 1
fi
# Nothing else went into the python component.
extra=$(cd "$tmp/prefix" && find . -type f ! -path './lib/python3/dist-packages/pelorin/*' ! -name 'libpelorin*' | sort)
if [ -n "$extra" ]; then
  echo "more than the module and the library installed: $extra"
  exit 1
fi
echo "python: the installed module loads $library"
