#!/bin/sh
# SPDX-License-Identifier: MIT
# Arrows point down: every `#include "room/..."` of a file in src/ names its own room or one its
# room stands on, by the room table of the README (its third column, read transitively); the
# table has no cycle and names every folder of src/ that holds code; and the picture in
# docs/architecture.md draws exactly the table's arrows.
#
#   check-layering.sh SOURCE_DIR
set -eu
root=${1:?usage: check-layering.sh SOURCE_DIR}
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The table: "room<TAB>stands-on room" a line, and "room<TAB>" for a room that stands on nothing.
awk -F'|' '
    $2 ~ /^ *`src\/[^`]*` *$/ {
        room = $2; gsub(/^ *`src\/|` *$/, "", room)
        below = $4; n = 0
        while (match(below, /`[^`]*`/)) {
            print room "\t" substr(below, RSTART + 1, RLENGTH - 2); n++
            below = substr(below, RSTART + RLENGTH)
        }
        if (n == 0) print room "\t"
    }' README.md >"$work/table"
[ -s "$work/table" ] || { echo "layering: README.md has no room table (rows of \`src/...\`)"; exit 1; }

# The picture: the edges of the Mermaid block, by the rooms its nodes name.
awk '
    /^```mermaid/ { inside = 1; next }
    /^```/ { inside = 0 }
    !inside { next }
    {
        line = $0
        while (match(line, /[A-Za-z0-9_]+\["src\/[^"]*"\]/)) {
            node = substr(line, RSTART, RLENGTH)
            id = node; sub(/\[.*/, "", id)
            room = node; sub(/^[^"]*"src\//, "", room); sub(/".*/, "", room)
            name[id] = room
            line = substr(line, RSTART + RLENGTH)
        }
    }
    /-->/ {
        edge = $0; gsub(/\[[^]]*\]/, "", edge); gsub(/ /, "", edge)
        split(edge, ends, "-->"); edges[++count] = ends[1] SUBSEP ends[2]
    }
    END {
        for (i = 1; i <= count; i++) {
            split(edges[i], e, SUBSEP)
            print (e[1] in name ? name[e[1]] : "?" e[1]) "\t" (e[2] in name ? name[e[2]] : "?" e[2])
        }
    }' docs/architecture.md | sort -u >"$work/picture"
grep -v '	$' "$work/table" | sort -u >"$work/arrows"

# Every include of a project header from src/, as "file<TAB>line<TAB>header".
find src -name '*.h' -o -name '*.cpp' | sort | while read -r file; do
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed -E "s|^([0-9]+):[^\"]*\"([^\"]*)\".*|$file\t\1\t\2|"
done >"$work/includes"
find src -name '*.h' -o -name '*.cpp' | sed 's|/[^/]*$||' | sort -u >"$work/folders"

awk -F'\t' -v arrows="$work/arrows" -v picture="$work/picture" '
    # The room a folder belongs to: the longest room of the table that is it or holds it.
    function roomOf(folder,    best, r) {
        best = ""
        for (r in rooms)
            if ((folder == "src/" r || index(folder, "src/" r "/") == 1) && length(r) > length(best))
                best = r
        return best
    }
    function reach(from, to,    seen, queue, head, tail, r, b) {
        head = 1; tail = 0
        for (b in below) { split(b, p, SUBSEP); if (p[1] == from) queue[++tail] = p[2] }
        while (head <= tail) {
            r = queue[head++]
            if (r == to) return 1
            if (r in seen) continue
            seen[r] = 1
            for (b in below) { split(b, p, SUBSEP); if (p[1] == r) queue[++tail] = p[2] }
        }
        return 0
    }
    FILENAME == ARGV[1] { rooms[$1] = 1; if ($2 != "") below[$1, $2] = 1; next }
    FILENAME == ARGV[2] { folders[$1] = 1; next }
    FILENAME == ARGV[3] {
        from = roomOf(substr($1, 1, match($1, /\/[^\/]*$/) - 1))
        folder = $3; sub(/\/[^\/]*$/, "", folder)
        if (folder == $3 || (getline ignored < ("src/" $3)) < 0) next   # not a header of ours
        close("src/" $3)
        to = roomOf("src/" folder)
        if (to == "" || to == from) next
        if (!((from, to) in verdict)) verdict[from, to] = reach(from, to)
        if (!verdict[from, to]) {
            printf "layering: %s:%s includes %s: %s does not stand on %s\n", $1, $2, $3, from, to
            bad = 1
        }
        next
    }
    END {
        for (f in folders)
            if (roomOf(f) == "") { printf "layering: %s holds code but has no row in the room table\n", f; bad = 1 }
        for (r in rooms) {
            if (reach(r, r)) { printf "layering: the room table has a cycle through %s\n", r; bad = 1 }
            if ((getline ignored < ("src/" r "/CMakeLists.txt")) < 0 && !(("src/" r) in folders)) {
                printf "layering: the room table names src/%s, which holds no code\n", r; bad = 1
            }
            close("src/" r "/CMakeLists.txt")
        }
        while ((getline line < arrows) > 0) drawn[line] = 0
        while ((getline line < picture) > 0) {
            if (line in drawn) drawn[line] = 1
            else { split(line, e, "\t"); printf "layering: docs/architecture.md draws %s --> %s, which the room table does not have\n", e[1], e[2]; bad = 1 }
        }
        for (line in drawn)
            if (!drawn[line]) { split(line, e, "\t"); printf "layering: docs/architecture.md does not draw %s --> %s\n", e[1], e[2]; bad = 1 }
        exit bad
    }' "$work/table" "$work/folders" "$work/includes" || exit 1
echo "layering: $(wc -l <"$work/includes") includes of $(wc -l <"$work/folders") folders within $(cut -f1 "$work/table" | sort -u | wc -l) rooms"
