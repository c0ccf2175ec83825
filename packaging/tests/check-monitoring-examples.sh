#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs every console example of the monitoring page (docs/monitoring.md), in order and in one
# shell, as a user would type it, and compares what each command prints with what the page shows
# (a number with a decimal point stands for any number, and port=N for any local port: times,
# pings and the ports the system picks differ from run to run).
# The programs come from PATH and the plugin from PLUGIN_DIR: the installed packages in
# check-install.sh, the build in ctest. The page's ports (27015 for the sample server, 27016
# where nothing answers, 9917 for the exporter) become free ones on 127.0.0.1, so that nothing
# else on the machine is asked.
#
#   check-monitoring-examples.sh PAGE PLUGIN_DIR
set -uo pipefail
page=$(realpath "$1")
plugin_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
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
server_port=$(free_udp) && closed_port=$(free_udp "$server_port") && exporter_port=$(free_tcp) ||
    { echo "FAIL: no free ports on 127.0.0.1" >&2; exit 1; }
ports() {
    sed -e "s/127\.0\.0\.1:27015/127.0.0.1:$server_port/g" \
        -e "s/127\.0\.0\.1:27016/127.0.0.1:$closed_port/g" -e "s/-p 27016/-p $closed_port/g" \
        -e "s/127\.0\.0\.1:9917/127.0.0.1:$exporter_port/g"
}
# What a command runs here: the free ports, the plugin's folder, and the ports that the page
# leaves to the defaults said out loud.
command_here() {
    local line
    line=$(printf '%s\n' "$1" | ports | sed "s|/usr/lib/nagios/plugins/|$plugin_dir/|g")
    case $line in
    ostrevan-sample-server*) [[ $line == *--port* ]] || line="ostrevan-sample-server --port $server_port${line#ostrevan-sample-server}" ;;
    ostrevan-exporter*) [[ $line == *--listen* ]] || line="ostrevan-exporter --listen 127.0.0.1:$exporter_port${line#ostrevan-exporter}" ;;
    esac
    if [[ $line == *"check_ostrevan -H 127.0.0.1"* && $line != *" -p "* ]]; then
        line=${line/check_ostrevan -H 127.0.0.1/check_ostrevan -H 127.0.0.1 -p $server_port}
    fi
    printf '%s\n' "$line"
}
# Whether FILE holds the lines of EXPECTED, numbers with a decimal point standing for any, and so
# do the local ports of a trace log (port=N), which the system picks.
same_lines() {
    perl -e '
        sub pattern { my @parts = split /(\d+\.\d+(?:e-?\d+)?|port=\d+)/, $_[0], -1;
            join "", map { $_ % 2 ? ($parts[$_] =~ /^port/ ? "port=[0-9]+" : "[0-9.e+-]+")
                                  : quotemeta $parts[$_] } 0 .. $#parts }
        open my $e, "<", $ARGV[0] or die; open my $a, "<", $ARGV[1] or die;
        my @e = <$e>; my @a = <$a>; chomp @e; chomp @a;
        exit 1 if @e != @a;
        for my $i (0 .. $#e) { my $p = pattern($e[$i]); exit 1 unless $a[$i] =~ /^$p$/ }
        exit 0' "$1" "$2"
}

# The examples: every console block of the page, in order.
awk '/^```console$/{ block = 1; next } block && /^```$/{ block = 0; next } block' \
    "$page" >"$work/examples"
[ "$(grep -c '^\$ ' "$work/examples")" -ge 6 ] || fail "$1 has no examples"

# Each command with the lines shown after it, then run.
commands=() expected=()
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        commands+=("${line#\$ }")
        expected+=("")
    else
        expected[${#expected[@]} - 1]+="$line"$'\n'
    fi
done <"$work/examples"
last=0
for i in "${!commands[@]}"; do
    shown=${commands[i]}
    here=$(command_here "$shown")
    printf '%s' "${expected[i]}" | ports >"$work/$i.expected"
    if [[ $here == *' &' ]]; then
        # A server in the background: its lines come when it is ready. It replaces the job's
        # shell (exec), so that the job that the exit trap ends is the server itself.
        eval "exec ${here% &}" >"$work/$i.out" 2>&1 &
        for _ in $(seq 100); do
            [ "$(wc -l <"$work/$i.out")" -ge "$(wc -l <"$work/$i.expected")" ] && break
            sleep 0.1
        done
    else
        here=${here//'$?'/$last}
        eval "$here" >"$work/$i.out" 2>&1
        last=$?
    fi
    same_lines "$work/$i.expected" "$work/$i.out" ||
        fail "«$shown» (run as «$here») printed:"$'\n'"$(cat "$work/$i.out")"$'\n'"while the page shows:"$'\n'"$(cat "$work/$i.expected")"
done

[ "$failures" -eq 0 ] || exit 1
echo "monitoring examples: ${#commands[@]} commands ran as shown"
