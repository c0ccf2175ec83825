#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs every console example of the documents given (README.md, the docs' pages, the manual
# pages), file by file, in order and in one shell a file, as a user would type it, and compares
# what each command prints with what the document shows (a number with a decimal point stands for
# any number, port=N for any local port and ts=TIME for any time of a log line: times, pings and
# the ports the system picks differ from run to run).
#
# What runs: in a Markdown page, each ```console block; in a manual page, each block between .EX
# and .EE (its escapes \- \e \(aq \(dq \& read as the reader sees them). A block whose line before
# is a marker, "<!-- example not run: REASON -->" in Markdown or ".\" example not run: REASON" in a
# manual, is skipped, the reason said beside it (it needs jq, a real game server, root). A line
# "$ COMMAND" is a command, the lines after it what it prints; "COMMAND &" runs in the
# background until the file's examples end.
#
# The programs come from PATH and the plugin from PLUGIN_DIR: the installed packages in
# check-install.sh, the build in ctest. The documents' ports (27015 for the sample server, 27016
# where nothing answers, 27025 and 27026 for two more sample servers, 27027 where nothing
# answers, 9917 for the exporter) become free ones on 127.0.0.1, so that nothing else on the
# machine is asked.
#
#   check-examples.sh PLUGIN_DIR FILE...
set -uo pipefail
plugin_dir=$(realpath "$1")
shift
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
failures=0 ran=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A UDP port on 127.0.0.1 that refuses (nothing bound), and a TCP port that no one listens on.
free_udp() {
    local port
    for _ in $(seq 50); do
        port=$(shuf -i 30000-39999 -n 1)
        [[ " $* " == *" $port "* ]] && continue
        [[ $("$plugin_dir/check_ostrevan" -H 127.0.0.1 -p "$port" -t 1) == *refused* ]] &&
            echo "$port" && return
    done
    return 1
}
free_tcp() {
    local port
    for _ in $(seq 50); do
        port=$(shuf -i 40000-49999 -n 1)
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port" && return; }
    done
    return 1
}
# The documents' UDP ports, and the free ones that stand for them in this run (set_ports).
page_ports=(27015 27016 27025 27026 27027)
declare -A here_port
set_ports() {
    local taken=() page
    for page in "${page_ports[@]}"; do
        here_port[$page]=$(free_udp "${taken[@]}") || return 1
        taken+=("${here_port[$page]}")
    done
    here_port[9917]=$(free_tcp) || return 1
}
ports() {
    local script=() page
    for page in "${page_ports[@]}" 9917; do
        script+=(-e "s/127\.0\.0\.1:$page\b/127.0.0.1:${here_port[$page]}/g"
            -e "s/--port $page\b/--port ${here_port[$page]}/g" -e "s/-p $page\b/-p ${here_port[$page]}/g")
    done
    sed "${script[@]}"
}
# What a command runs here: the free ports, the plugin's folder, and the ports that the document
# leaves to the defaults said out loud.
command_here() {
    local line
    line=$(printf '%s\n' "$1" | ports | sed "s|/usr/lib/nagios/plugins/|$plugin_dir/|g")
    case $line in
    ostrevan-sample-server*) [[ $line == *--port* ]] || line="ostrevan-sample-server --port ${here_port[27015]}${line#ostrevan-sample-server}" ;;
    ostrevan-exporter*) [[ $line == *--listen* ]] || line="ostrevan-exporter --listen 127.0.0.1:${here_port[9917]}${line#ostrevan-exporter}" ;;
    esac
    if [[ $line == *"check_ostrevan -H 127.0.0.1"* && $line != *" -p "* ]]; then
        line=${line/check_ostrevan -H 127.0.0.1/check_ostrevan -H 127.0.0.1 -p ${here_port[27015]}}
    fi
    printf '%s\n' "$line"
}
# Whether FILE holds the lines of EXPECTED, numbers with a decimal point standing for any, and so
# do the local ports of a trace log (port=N), which the system picks, and a log line's time. The blanks before such a
# number may be more or fewer: a table right-aligns a ping of 12.34 ms one place further left.
same_lines() {
    perl -e '
        sub pattern { my @parts = split /(ts=[0-9T:.-]+Z| *\d+\.\d+(?:e-?\d+)?|port=\d+)/, $_[0], -1;
            join "", map { $_ % 2 ? ($parts[$_] =~ /^ts=/ ? "ts=[0-9T:.-]+Z"
                                     : $parts[$_] =~ /^port/ ? "port=[0-9]+"
                                     : $parts[$_] =~ /^ / ? " +[0-9.e+-]+" : "[0-9.e+-]+")
                                  : quotemeta $parts[$_] } 0 .. $#parts }
        open my $e, "<", $ARGV[0] or die; open my $a, "<", $ARGV[1] or die;
        my @e = <$e>; my @a = <$a>; chomp @e; chomp @a;
        exit 1 if @e != @a;
        for my $i (0 .. $#e) { my $p = pattern($e[$i]); exit 1 unless $a[$i] =~ /^$p$/ }
        exit 0' "$1" "$2"
}

# The examples of FILE, the blocks that run one after the other; the skipped ones said on
# standard error with their reasons.
examples() {
    case $1 in
    *.md)
        awk -v name="$(basename "$1")" '
            /^<!-- example not run: .* -->$/ { reason = $0; sub(/^<!-- example not run: /, "", reason); sub(/ -->$/, "", reason); next }
            /^```console$/ { if (reason != "") { skip = 1; print name ": skipped (" reason ")" > "/dev/stderr" } block = 1; reason = ""; next }
            block && /^```$/ { block = 0; skip = 0; next }
            block && !skip { print; next }
            { reason = "" }' "$1"
        ;;
    *)
        awk -v name="$(basename "$1")" '
            /^\.\\" example not run: / { reason = $0; sub(/^\.\\" example not run: /, "", reason); next }
            /^\.EX$/ { if (reason != "") { skip = 1; print name ": skipped (" reason ")" > "/dev/stderr" } block = 1; reason = ""; next }
            block && /^\.EE$/ { block = 0; skip = 0; next }
            block && !skip { gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); gsub(/\\\(dq/, "\""); gsub(/\\&/, ""); gsub(/\\e/, "\\"); print; next }
            { reason = "" }' "$1"
        ;;
    esac
}

# Each command of one file with the lines shown after it, then run, in a folder of its own; its
# servers end with it.
run_file() {
    local file=$1 folder=$2 line i shown here last=0 commands=() expected=()
    mkdir -p "$folder" && cd "$folder" || return 1
    examples "$file" >"$folder/examples"
    while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
            commands+=("${line#\$ }")
            expected+=("")
        elif [ "${#commands[@]}" -gt 0 ]; then
            expected[${#expected[@]} - 1]+="$line"$'\n'
        fi
    done <"$folder/examples"
    if [ "${#commands[@]}" -eq 0 ]; then
        grep -q 'example not run: ' "$file" || fail "$file has no console examples"
        cd "$work" || return 1
        return
    fi
    set_ports || { fail "no free ports on 127.0.0.1"; return; }
    for i in "${!commands[@]}"; do
        shown=${commands[i]}
        here=$(command_here "$shown")
        printf '%s' "${expected[i]}" | ports >"$folder/$i.expected"
        if [[ $here == *' &' ]]; then
            # A server in the background: its lines come when it is ready. It replaces the
            # job's shell (exec), so that the job that is ended is the server itself.
            eval "exec ${here% &}" >"$folder/$i.out" 2>&1 &
            for _ in $(seq 100); do
                [ "$(wc -l <"$folder/$i.out")" -ge "$(wc -l <"$folder/$i.expected")" ] && break
                sleep 0.1
            done
        else
            here=${here//'$?'/$last}
            eval "$here" >"$folder/$i.out" 2>&1
            last=$?
        fi
        same_lines "$folder/$i.expected" "$folder/$i.out" ||
            fail "$(basename "$file"): «$shown» (run as «$here») printed:"$'\n'"$(cat "$folder/$i.out")"$'\n'"while it shows:"$'\n'"$(cat "$folder/$i.expected")"
        ran=$((ran + 1))
    done
    jobs -p | xargs -r kill 2>/dev/null
    wait 2>/dev/null
    echo "$(basename "$file"): ${#commands[@]} commands ran as shown"
}

for n in "${!files[@]}"; do
    run_file "${files[n]}" "$work/$n"
done
[ "$failures" -eq 0 ] || exit 1
echo "examples: $ran commands in ${#files[@]} files ran as shown"
