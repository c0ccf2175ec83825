#!/bin/sh
# SPDX-License-Identifier: MIT
# The Python module as `cmake --install` puts it under a prefix, beside libostrevan's files:
# Python finds it there (and not the build tree's), and the module's tests (the example's among
# them) pass against it. The extension holds the engine itself, so it needs no other file.
#
#   tests/python/check-installed.sh BUILD_DIR PYTHON   (the tests' variables set, as ctest does)
set -eu
build=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for component in library python; do
    cmake --install "$build" --prefix "$work/prefix" --component $component >>"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }
done
PYTHONPATH=$work/prefix/lib/python3/dist-packages
export PYTHONPATH
found=$("$python" -c 'import ostrevan; print(ostrevan.__file__)')
case $found in
"$work/prefix/"*) ;;
*) echo "FAIL: Python imported $found, not the installed module" >&2; exit 1 ;;
esac
for file in __init__.py report.py _ostrevan.pyi py.typed; do
    [ -f "$work/prefix/lib/python3/dist-packages/ostrevan/$file" ] || { echo "FAIL: no $file" >&2; exit 1; }
done
cd "$(dirname "$0")"
"$python" -m pytest -q -p no:cacheprovider .
