#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks what `cmake --install` and the Debian package put on a machine, without installing
# anything: the menu entry and the AppStream entry pass their validators, the icons have the
# sizes their folders promise, every place that names the version names the same one, the
# packages hold exactly the files they should and declare their dependencies (the tools none of
# Qt, the desktop program none of the tools, the library's its symbols and SONAME), and lintian
# finds no error or warning in any. Lintian's full output is left in BUILD_DIR/lintian.txt.
#
#   packaging/tests/check-package.sh BUILD_DIR DEB TOOLS_DEB LIBRARY_DEB DEV_DEB
set -euo pipefail
build=$1
deb=$2
tools_deb=$3
library_deb=$4
dev_deb=$5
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

desktop_files="usr/bin/ostrevan
usr/share/applications/$id.desktop
usr/share/doc/ostrevan/changelog.gz
usr/share/doc/ostrevan/copyright
usr/share/icons/hicolor/32x32/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/ostrevan.1.gz
usr/share/man/ru/man1/ostrevan.1.gz
usr/share/metainfo/$id.metainfo.xml"
tools_files="etc/default/ostrevan-exporter
lib/systemd/system/ostrevan-exporter.service
lib/systemd/system/ostrevan-exporter.socket
usr/bin/ostrevan-exporter
usr/bin/ostrevan-query
usr/bin/ostrevan-sample-server
usr/lib/nagios/plugins/check_ostrevan
usr/share/bash-completion/completions/check_ostrevan
usr/share/bash-completion/completions/ostrevan-exporter
usr/share/bash-completion/completions/ostrevan-query
usr/share/doc/ostrevan-tools/changelog.gz
usr/share/doc/ostrevan-tools/copyright
usr/share/doc/ostrevan-tools/examples/modules.yml
usr/share/doc/ostrevan-tools/examples/web-config.yml
usr/share/man/man1/check_ostrevan.1.gz
usr/share/man/man1/ostrevan-exporter.1.gz
usr/share/man/man1/ostrevan-query.1.gz
usr/share/man/man1/ostrevan-sample-server.1.gz
usr/share/man/ru/man1/ostrevan-query.1.gz
usr/share/ostrevan/grafana/ostrevan-dashboard.json
usr/share/ostrevan/icinga2/ostrevan.conf
usr/share/ostrevan/nagios/ostrevan.cfg
usr/share/ostrevan/prometheus/ostrevan-alerts.test.yml
usr/share/ostrevan/prometheus/ostrevan-alerts.yml"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
library_version=$(sed -n 's/^project(Ostrevan VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
library_files="usr/lib/$multiarch/libostrevan.so.0
usr/lib/$multiarch/libostrevan.so.$library_version
usr/share/doc/libostrevan0/changelog.gz
usr/share/doc/libostrevan0/copyright"
dev_files="usr/include/ostrevan/ostrevan.h
usr/include/ostrevan/version.h
usr/lib/$multiarch/cmake/Ostrevan/OstrevanConfig.cmake
usr/lib/$multiarch/cmake/Ostrevan/OstrevanConfigVersion.cmake
usr/lib/$multiarch/cmake/Ostrevan/OstrevanTargets-release.cmake
usr/lib/$multiarch/cmake/Ostrevan/OstrevanTargets.cmake
usr/lib/$multiarch/libostrevan.a
usr/lib/$multiarch/libostrevan.so
usr/lib/$multiarch/pkgconfig/ostrevan.pc
usr/share/doc/libostrevan-dev/changelog.gz
usr/share/doc/libostrevan-dev/copyright"
# python3-ostrevan's files, which packaging/tests/check-python-package.sh checks in its package.
python_files="usr/lib/python3/dist-packages/ostrevan/__init__.py
usr/lib/python3/dist-packages/ostrevan/_ostrevan.cpython-311-x86_64-linux-gnu.so
usr/lib/python3/dist-packages/ostrevan/_ostrevan.pyi
usr/lib/python3/dist-packages/ostrevan/py.typed
usr/lib/python3/dist-packages/ostrevan/report.py
usr/share/doc/python3-ostrevan/changelog.gz
usr/share/doc/python3-ostrevan/copyright"
expected_files=$(printf '%s\n%s\n%s\n%s\n%s\n' "$desktop_files" "$tools_files" "$library_files" "$dev_files" "$python_files" | LC_ALL=C sort)
staged_files=$(cd "$work/stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$staged_files" = "$expected_files" ] ||
    fail "cmake --install put other files than expected:"$'\n'"$(diff <(echo "$expected_files") <(echo "$staged_files"))"
for named in "$deb:$desktop_files" "$tools_deb:$tools_files" "$library_deb:$library_files" \
    "$dev_deb:$dev_files"; do
    package=${named%%:*}
    expected=${named#*:}
    packaged_files=$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
    [ "$packaged_files" = "$expected" ] ||
        fail "$(basename "$package") holds other files than expected:"$'\n'"$(diff <(echo "$expected") <(echo "$packaged_files"))"
done
dpkg-deb --ctrl-tarfile "$tools_deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/default/ostrevan-exporter ||
    fail "ostrevan-tools does not keep /etc/default/ostrevan-exporter as a conffile"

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
ru_manual_version=$(gzip -dc "$stage/share/man/ru/man1/ostrevan.1.gz" | sed -n 's/^\.TH .*"Ostrevan \([^"]*\)".*/\1/p')
for named in "changelog:$changelog_version" "AppStream release:$release_version" "manual page:$manual_version" \
    "Russian manual page:$ru_manual_version"; do
    [ "${named#*:}" = "$version" ] || fail "the ${named%%:*} names version '${named#*:}', the package $version"
done

# The manual pages are whole: man reads each without a warning, the Russian ones too.
for page in man1/ostrevan man1/ostrevan-query man1/ostrevan-exporter man1/check_ostrevan \
    man1/ostrevan-sample-server ru/man1/ostrevan ru/man1/ostrevan-query; do
    mkdir -p "$work/$(dirname "$page")"
    gzip -dc "$stage/share/man/$page.1.gz" >"$work/$page.1"
    man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/$page.1" 2>&1 >/dev/null) ||
        fail "man cannot read the $page page"
    [ -z "$man_warnings" ] || fail "the $page page has warnings: $man_warnings"
done
# man finds the Russian page for a Russian locale and the English one for any other.
for program in ostrevan ostrevan-query; do
    for asked in "ru:ru/man1" "en:man1"; do
        found=$(MANPATH="$stage/share/man" man -L "${asked%%:*}" -w "$program" 2>/dev/null || true)
        [ "$found" = "$stage/share/man/${asked#*:}/$program.1.gz" ] ||
            fail "man -L ${asked%%:*} $program finds '$found', not the ${asked#*:} page"
    done
done
for program in bin/ostrevan-query bin/ostrevan-exporter bin/ostrevan-sample-server \
    lib/nagios/plugins/check_ostrevan; do
    [ -x "$stage/$program" ] || fail "$program is not executable"
done
# No installed program looks for libraries in the folder it is started from.
"$(dirname "$0")/../../tests/runpath/check-runpath.sh" "$stage/bin/ostrevan" "$stage/bin/ostrevan-query" \
    "$stage/bin/ostrevan-exporter" "$stage/lib/nagios/plugins/check_ostrevan" ||
    fail "an installed program's RUNPATH reaches the current directory"

# The libraries come from the binary's own needs (shlibdeps), the rest of the control fields
# are filled in.
depends=$(dpkg-deb -f "$deb" Depends)
# The libraries opened at run time (bzip2, c-ares) are named by hand.
has_depend() {
    [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]
}
for library in libc6 libqt6core6 libqt6widgets6 qt6-qpa-plugins libbz2-1.0; do
    has_depend "$depends" "$library" || fail "Depends lacks $library: $depends"
done
[[ "$depends" != *libssl* && "$depends" != *ostrevan-tools* ]] ||
    fail "the desktop package depends on the tools' parts: $depends"
tools_depends=$(dpkg-deb -f "$tools_deb" Depends)
[[ "$tools_depends" == *libssl3* ]] || fail "ostrevan-tools' Depends lacks libssl3: $tools_depends"
for library in libbz2-1.0 libc-ares2; do
    has_depend "$tools_depends" "$library" || fail "ostrevan-tools' Depends lacks $library: $tools_depends"
done
[[ "$tools_depends" != *qt6* && "$tools_depends" != *libx* ]] ||
    fail "ostrevan-tools depends on desktop libraries: $tools_depends"
for package in "$deb" "$tools_deb" "$library_deb" "$dev_deb"; do
    for field in Maintainer Section Priority Homepage Description; do
        [ -n "$(dpkg-deb -f "$package" "$field")" ] || fail "$(basename "$package"): the control field $field is empty"
    done
    [ "$(dpkg-deb -f "$package" Description | wc -l)" -gt 2 ] || fail "$(basename "$package") has no long description"
done

# The library: one package a SONAME, its symbols file the committed list, the development files
# pinned to the same version, and both Multi-Arch: same.
[ "$(objdump -p "$stage/lib/$multiarch/libostrevan.so.$library_version" | awk '$1 == "SONAME" { print $2 }')" = libostrevan.so.0 ] ||
    fail "libostrevan's SONAME is not libostrevan.so.0"
dpkg-deb --ctrl-tarfile "$library_deb" | tar -xO ./symbols >"$work/symbols" 2>/dev/null ||
    fail "libostrevan0 has no symbols file"
head -1 "$work/symbols" | grep -qx 'libostrevan.so.0 libostrevan0 #MINVER#' ||
    fail "libostrevan0's symbols file names another library: $(head -1 "$work/symbols")"
shipped_symbols=$(sed -n 's/^ \([^ ]*\)@Base .*/\1/p' "$work/symbols" | c++filt)
while read -r symbol; do
    grep -qxF "$symbol" <<<"$shipped_symbols" ||
        fail "libostrevan0's symbols file lacks $symbol of packaging/libostrevan0.symbols"
done < <(sed -n 's/^ (c++)"\(.*\)@Base" .*/\1/p' "$(dirname "$0")/../libostrevan0.symbols")
dpkg-deb --ctrl-tarfile "$library_deb" | tar -xO ./shlibs 2>/dev/null | grep -q '^libostrevan 0 libostrevan0' ||
    fail "libostrevan0 has no shlibs line for libostrevan.so.0"
dpkg-deb --ctrl-tarfile "$library_deb" | tar -xO ./triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' ||
    fail "libostrevan0 does not trigger ldconfig"
[[ "$(dpkg-deb -f "$dev_deb" Depends)" == *"libostrevan0 (= $library_version)"* ]] ||
    fail "libostrevan-dev does not depend on libostrevan0 of its version: $(dpkg-deb -f "$dev_deb" Depends)"
for package in "$library_deb" "$dev_deb"; do
    [ "$(dpkg-deb -f "$package" Multi-Arch)" = same ] || fail "$(basename "$package") is not Multi-Arch: same"
done
[[ "$(dpkg-deb -f "$library_deb" Depends)" != *qt6* ]] || fail "libostrevan0 depends on Qt"

: >"$build/lintian.txt"
for package in "$deb" "$tools_deb" "$library_deb" "$dev_deb"; do
    echo "lintian $(basename "$package"):"
    if lintian --display-info --fail-on error,warning "$package" >"$work/lintian.txt" 2>&1; then
        sed 's/^/  /' "$work/lintian.txt"
    else
        sed 's/^/  /' "$work/lintian.txt"
        fail "lintian found errors or warnings in $(basename "$package")"
    fi
    cat "$work/lintian.txt" >>"$build/lintian.txt"
done

if [ "$failures" -ne 0 ]; then
    echo "package checks: $failures failed" >&2
    exit 1
fi
echo "package checks: ok"
