#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one Windows test program under wine, for ctest. Now and then wine ends at once with a
# failure and not a byte written, before the program has run at all (seen in CI among four tests
# at once); then the program is started once more, and the log says so. A program that ran has
# always written something first (GoogleTest names its filter before any test), so a test that
# ran and failed is never run again.
#
#   tests/wine/wine-run.sh WINE PROGRAM.exe ARGUMENTS...
set -u
wine=$1
shift
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
    status=0
    "$wine" "$@" >"$output" 2>&1 </dev/null || status=$?
    if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
        break
    fi
    echo "wine-run: wine ended with $status before $1 wrote anything; starting it once more" >&2
done
cat "$output"
exit "$status"
