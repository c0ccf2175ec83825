#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks python3-ostrevan: it holds exactly the module and its documents, depends on the Python
# its extension was built for and on what the engine opens at run time, and lintian finds no
# error or warning in it. As root, it is then installed as a user would (apt-get install ./file.deb),
# Debian's Python imports it from /usr/lib/python3/dist-packages and asks a port of 127.0.0.1
# that nobody holds (a refused report), and it is removed again.
#
#   packaging/tests/check-python-package.sh BUILD_DIR PYTHON_DEB
set -euo pipefail
build=$1
deb=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

module=usr/lib/python3/dist-packages/ostrevan
extension=$(/usr/bin/python3 -c 'import sysconfig; print("_ostrevan" + sysconfig.get_config_var("EXT_SUFFIX"))')
expected="$module/__init__.py
$module/$extension
$module/_ostrevan.pyi
$module/py.typed
$module/report.py
usr/share/doc/python3-ostrevan/changelog.gz
usr/share/doc/python3-ostrevan/copyright"
packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
[ "$packaged" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
    fail "$(basename "$deb") holds other files than expected:"$'\n'"$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$packaged"))"

depends=$(dpkg-deb -f "$deb" Depends)
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
for needed in "python3 (>= $python_version~)" "python3 (<< " libc6 libstdc++6 libbz2-1.0 libc-ares2; do
    [[ ", $depends" == *", $needed"* ]] || fail "Depends lacks $needed: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = python ] || fail "the section is not python"
for field in Maintainer Priority Homepage Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the control field $field is empty"
done

echo "lintian $(basename "$deb"):"
if lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1; then
    sed 's/^/  /' "$work/lintian.txt"
else
    sed 's/^/  /' "$work/lintian.txt"
    fail "lintian found errors or warnings in $(basename "$deb")"
fi
cat "$work/lintian.txt" >>"$build/lintian.txt"

if [ "$(id -u)" -eq 0 ]; then
    if dpkg-query -W -f='${Status}' python3-ostrevan 2>/dev/null | grep -q "install ok installed"; then
        fail "python3-ostrevan is installed already: this check installs and removes it itself"
    else
        cp "$deb" "$work/" && chmod 644 "$work/$(basename "$deb")"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
            "$work/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; fail "apt-get install $(basename "$deb")"; }
        port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        (cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c "
import ostrevan
assert ostrevan.__file__ == '/$module/__init__.py', ostrevan.__file__
report = ostrevan.info('127.0.0.1:$port', timeout=0.5)
assert report.error.code == 'refused', report
print('installed module: asked 127.0.0.1:$port,', report.error.code)") ||
            fail "the installed module did not import or ask"
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 remove -y -qq python3-ostrevan \
            >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get remove python3-ostrevan"; }
        [ ! -e "/$module" ] || fail "/$module is left after the removal"
    fi
else
    echo "not root: python3-ostrevan is not installed (the checks of its file ran)"
fi

if [ "$failures" -ne 0 ]; then
    echo "python package checks: $failures failed" >&2
    exit 1
fi
echo "python package checks: ok"
