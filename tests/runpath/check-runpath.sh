#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a program's RUNPATH (or RPATH) holds an entry that the loader would read against the
# current directory: an empty one (a leading, trailing or doubled colon) or a relative one. Only
# absolute folders and $ORIGIN-based ones may be there, so that a library dropped where the
# program is started is never loaded.
#
#   tests/runpath/check-runpath.sh PROGRAM...
set -eu
status=0
for program in "$@"; do
    if ! dynamic=$(readelf -d "$program" 2>&1); then
        echo "check-runpath: readelf cannot read $program: $dynamic" >&2
        status=1
        continue
    fi
    paths=$(printf '%s\n' "$dynamic" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1 \2/p')
    [ -n "$paths" ] || continue
    while read -r kind value; do
        # An empty entry shows as a doubled colon once a colon stands on each side.
        case ":$value:" in
        *::*)
            echo "check-runpath: $program: $kind [$value] has an empty entry (the current directory)" >&2
            status=1
            continue
            ;;
        esac
        rest=$value:
        while [ -n "$rest" ]; do
            entry=${rest%%:*}
            rest=${rest#*:}
            case $entry in
            /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            *)
                echo "check-runpath: $program: $kind [$value] has a relative entry, $entry" >&2
                status=1
                ;;
            esac
        done
    done <<PATHS
$paths
PATHS
done
exit "$status"
