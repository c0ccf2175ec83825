#!/bin/bash
# SPDX-License-Identifier: MIT
# `cmake --install BUILD_DIR --prefix DIR`, the README's way from source: every file it installs
# is under DIR (the exporter's unit and its arguments' file included), and an install again keeps
# an arguments' file its administrator edited, and says so. The install is staged in DESTDIR, so
# that a file put outside the prefix lands in the test's folder, never in the machine's /etc.
#
#   packaging/tests/check-prefix-install.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
prefix=$work/prefix
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
install() {
    DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; echo "FAIL: cmake --install failed" >&2; exit 1; }
}

install
outside=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | grep -v "^$prefix/")
[ -z "$outside" ] || fail "installed outside the prefix:"$'\n'"$outside"
for file in lib/systemd/system/ostrevan-exporter.service lib/systemd/system/ostrevan-exporter.socket \
    etc/default/ostrevan-exporter; do
    [ -f "$stage$prefix/$file" ] || fail "no PREFIX/$file"
done

defaults=$stage$prefix/etc/default/ostrevan-exporter
cmp -s "$defaults" "$(dirname "$0")/../ostrevan-exporter.default" ||
    fail "PREFIX/etc/default/ostrevan-exporter is not the shipped default"
echo 'ARGS="--allow 127.0.0.0/8"  # the administrator'"'"'s' >>"$defaults"
edited=$(cat "$defaults")
install
[ "$(cat "$defaults")" = "$edited" ] || fail "an install again replaced the edited $defaults"
grep -q "Kept as it is: $defaults" "$work/install.log" ||
    fail "an install again did not say it kept $defaults:"$'\n'"$(cat "$work/install.log")"

[ "$failures" -eq 0 ] || exit 1
echo "install under the prefix: ok"
