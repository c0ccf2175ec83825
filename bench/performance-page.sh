#!/bin/sh
# SPDX-License-Identifier: MIT
# The page of figures that `make bench` writes:
#
#   bench/performance-page.sh machine DIR        notes the date, the machine and its load in
#                                                DIR/machine.md, before the benchmarks run
#   bench/performance-page.sh page DIR OUT       writes OUT: the fixed text of bench/page/, the
#                                                machine, and each benchmark's table from
#                                                DIR/library.md, DIR/cli.md, DIR/exporter.md,
#                                                DIR/python.md
set -eu

here=$(cd "$(dirname "$0")" && pwd)

load() {
    cut -d' ' -f1-3 /proc/loadavg
}

machine() {
    dir=$1
    mkdir -p "$dir"
    rm -f "$dir"/*.md  # no part of an earlier run stays
    cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
    system=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release 2>/dev/null | tr -d '"')
    # The page's folder lies in the build's, beside its cache.
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/../CMakeCache.txt" 2>/dev/null || true)
    virt=$(systemd-detect-virt 2>/dev/null || true)
    [ "$virt" != none ] || virt=
    {
        echo "## The run"
        echo
        echo "- Date: $(date -u '+%Y-%m-%d, %H:%M UTC')"
        echo "- Processor: ${cpu:-unknown}, $(nproc) cores online${virt:+ (virtualised: $virt)}"
        echo "- Memory: $memory"
        echo "- Kernel: $(uname -sr)${system:+, $system}"
        if [ -n "$compiler" ]; then
            echo "- Compiler: $("$compiler" --version | head -n 1), release build"
        fi
        echo "- Load average (1, 5, 15 minutes) as the run began: $(load)"
    } > "$dir/machine.md"
}

# A part of bench/page/ with its table put in place of the line "<!-- table -->".
section() {
    awk -v table="$2" '
        $0 == "<!-- table -->" {
            first = 1
            while ((getline line < table) > 0) {
                if (!(first && line == "")) print line
                first = 0
            }
            next
        }
        { print }' "$here/page/$1.md"
}

page() {
    dir=$1
    out=$2
    for part in machine library cli exporter python; do
        [ -s "$dir/$part.md" ] || { echo "performance-page.sh: $dir/$part.md is missing" >&2; exit 1; }
    done
    tmp="$out.tmp"
    {
        cat "$here/page/intro.md"
        echo
        cat "$dir/machine.md"
        echo "- Load average as it ended: $(load)"
        for part in library cli exporter python; do
            echo
            section "$part" "$dir/$part.md"
        done
    } > "$tmp"
    mv "$tmp" "$out"
}

case "${1:-}:$#" in
    machine:2) machine "$2" ;;
    page:3) page "$2" "$3" ;;
    *)
        echo "usage: $0 machine DIR | page DIR OUT" >&2
        exit 2
        ;;
esac
