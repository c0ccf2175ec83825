#!/bin/bash
# SPDX-License-Identifier: MIT
# The version is said in three places: the build's project() line, the Debian changelog's first
# entry, and the newest released entry of CHANGELOG.md. A release that bumps one and forgets
# another ships packages, --version answers and notes that disagree; this fails when they differ
# or when one of them cannot be read.
#
#   check-versions.sh CMAKELISTS DEBIAN_CHANGELOG CHANGELOG_MD
#   check-versions.sh --self-test CMAKELISTS DEBIAN_CHANGELOG CHANGELOG_MD
#
# --self-test holds the check itself to its job: copies of the three files with one version
# changed, or one removed, must each fail.
set -uo pipefail

# project(Ostrevan VERSION 0.1.0 LANGUAGES CXX)
build_version() {
    sed -n 's/^project(Ostrevan VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$1" | head -n 1
}
# ostrevan (0.1.0) unstable; urgency=medium: an epoch ("1:") and a Debian revision ("-1") are the
# package's own, not the program's version.
debian_version() {
    sed -n '1s/^ostrevan (\([^)]*\)).*/\1/p' "$1" | sed 's/^[0-9]*://; s/-[^-]*$//'
}
# ## [0.1.0] - 2026-12-22: the first entry that is not [Unreleased].
notes_version() {
    sed -n 's/^## \[\([0-9][0-9.]*\)\] - [0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}$/\1/p' "$1" | head -n 1
}

check() {
    local build debian notes missing=0
    build=$(build_version "$1")
    debian=$(debian_version "$2")
    notes=$(notes_version "$3")
    [ -n "$build" ] || { echo "FAIL: no project(Ostrevan VERSION ...) in $1" >&2; missing=1; }
    [ -n "$debian" ] || { echo "FAIL: no 'ostrevan (VERSION)' first line in $2" >&2; missing=1; }
    [ -n "$notes" ] || { echo "FAIL: no '## [VERSION] - YYYY-MM-DD' entry in $3" >&2; missing=1; }
    [ "$missing" -eq 0 ] || return 1
    if [ "$build" != "$debian" ] || [ "$build" != "$notes" ]; then
        echo "FAIL: versions differ: $build in $1, $debian in $2, $notes in $3" >&2
        return 1
    fi
    echo "versions agree: $build"
}

work=""
self_test() {
    local version failures=0 i
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    version=$(build_version "$1")
    [ -n "$version" ] || { echo "FAIL: no version in $1 to start from" >&2; return 1; }
    check "$@" >/dev/null || { echo "FAIL: the files as they are do not agree" >&2; return 1; }
    # Each file in turn with another version, then with none; the other two as they are.
    for i in 1 2 3; do
        for change in other none; do
            local files=("$work/CMakeLists.txt" "$work/changelog" "$work/CHANGELOG.md")
            cp "$1" "${files[0]}" && cp "$2" "${files[1]}" && cp "$3" "${files[2]}"
            local target=${files[i - 1]} expected
            if [ "$change" = other ]; then
                sed -i "s/\\b${version//./\\.}\\b/9.9.9/g" "$target"
                expected="versions differ"
            else
                sed -i "s/\\b${version//./\\.}\\b//g" "$target"
                expected="FAIL: no "
            fi
            if output=$(check "${files[@]}" 2>&1); then
                echo "FAIL: $(basename "$target") with $change version passed the check" >&2
                failures=$((failures + 1))
            elif [[ $output != *"$expected"* ]]; then
                echo "FAIL: $(basename "$target") with $change version: «$output»" >&2
                failures=$((failures + 1))
            fi
        done
    done
    [ "$failures" -eq 0 ] || return 1
    echo "the check fails for each file with another version or none"
}

if [ "${1:-}" = --self-test ]; then
    shift
    [ $# -eq 3 ] || { echo "usage: $0 --self-test CMAKELISTS DEBIAN_CHANGELOG CHANGELOG_MD" >&2; exit 2; }
    self_test "$@"
else
    [ $# -eq 3 ] || { echo "usage: $0 CMAKELISTS DEBIAN_CHANGELOG CHANGELOG_MD" >&2; exit 2; }
    check "$@"
fi
