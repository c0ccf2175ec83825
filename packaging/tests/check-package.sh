#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks what `cmake --install` and the Debian package put on a machine, without installing
# anything: the menu entry and the AppStream entry pass their validators, the icons have the
# sizes their folders promise, every place that names the version names the same one, the
# package holds exactly the files it should and declares its dependencies, and lintian finds
# no error. Lintian's full output is left in BUILD_DIR/lintian.txt.
#
#   packaging/tests/check-package.sh BUILD_DIR DEB
set -euo pipefail
build=$1
deb=$2
id=example.ostrevan.ostrevan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# What a user gets from `cmake --install`, staged under a folder of our own.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
stage=$work/stage/usr

expected_files="bin/ostrevan
bin/ostrevan-query
share/applications/$id.desktop
share/doc/ostrevan/changelog.gz
share/doc/ostrevan/copyright
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/man/man1/ostrevan-query.1.gz
share/man/man1/ostrevan.1.gz
share/metainfo/$id.metainfo.xml"
staged_files=$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$staged_files" = "$expected_files" ] ||
    fail "cmake --install put other files than expected:"$'\n'"$(diff <(echo "$expected_files") <(echo "$staged_files"))"
packaged_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort)
[ "$packaged_files" = "$expected_files" ] ||
    fail "the package holds other files than expected:"$'\n'"$(diff <(echo "$expected_files") <(echo "$packaged_files"))"

desktop-file-validate "$stage/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$stage/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

file -b "$stage/share/icons/hicolor/32x32/apps/$id.png" | grep -q '^PNG image data, 32 x 32, 8-bit/color RGBA' ||
    fail "the 32x32 icon is not a 32 x 32 RGBA PNG: $(file -b "$stage/share/icons/hicolor/32x32/apps/$id.png")"
file -b "$stage/share/icons/hicolor/scalable/apps/$id.svg" | grep -q 'SVG' ||
    fail "the scalable icon is not an SVG image"
grep -q "^Icon=$id$" "$stage/share/applications/$id.desktop" || fail "the menu entry names another icon"
grep -q "^Exec=ostrevan$" "$stage/share/applications/$id.desktop" || fail "the menu entry starts another program"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$stage/share/metainfo/$id.metainfo.xml" ||
    fail "the AppStream entry does not launch the menu entry"
grep -q "<project_license>MIT</project_license>" "$stage/share/metainfo/$id.metainfo.xml" ||
    fail "the AppStream entry names another licence"
grep -q "Permission is hereby granted" "$stage/share/doc/ostrevan/copyright" || fail "the copyright file lacks the licence"

# One version everywhere: the package, the changelog, the newest AppStream release, the manual.
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$stage/share/doc/ostrevan/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
release_version=$(grep -o '<release version="[^"]*"' "$stage/share/metainfo/$id.metainfo.xml" | head -1 | cut -d'"' -f2)
manual_version=$(gzip -dc "$stage/share/man/man1/ostrevan.1.gz" | sed -n 's/^\.TH .*"Ostrevan \([^"]*\)".*/\1/p')
for named in "changelog:$changelog_version" "AppStream release:$release_version" "manual page:$manual_version"; do
    [ "${named#*:}" = "$version" ] || fail "the ${named%%:*} names version '${named#*:}', the package $version"
done

# The command line's manual page is whole: man reads it without a warning.
gzip -dc "$stage/share/man/man1/ostrevan-query.1.gz" >"$work/ostrevan-query.1"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/ostrevan-query.1" 2>&1 >/dev/null) ||
    fail "man cannot read the ostrevan-query page"
[ -z "$man_warnings" ] || fail "the ostrevan-query page has warnings: $man_warnings"
[ -x "$stage/bin/ostrevan-query" ] || fail "bin/ostrevan-query is not executable"

# The libraries come from the binary's own needs (shlibdeps), the rest of the control fields
# are filled in.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6widgets6 qt6-qpa-plugins; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "Depends lacks $library: $depends"
done
for field in Maintainer Section Priority Homepage Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the control field $field is empty"
done
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "the package has no long description"

echo "lintian $(basename "$deb"):"
if lintian --display-info --fail-on error "$deb" >"$build/lintian.txt" 2>&1; then
    sed 's/^/  /' "$build/lintian.txt"
else
    sed 's/^/  /' "$build/lintian.txt"
    fail "lintian found errors"
fi

if [ "$failures" -ne 0 ]; then
    echo "package checks: $failures failed" >&2
    exit 1
fi
echo "package checks: ok"
