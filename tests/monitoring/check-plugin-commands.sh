#!/bin/bash
# SPDX-License-Identifier: MIT
# The shipped commands for check_ostrevan: the Icinga 2 CheckCommand maps every option of the
# plugin's help and no other, and `icinga2 daemon -C` accepts it with a service that sets each of
# its variables (its state in a folder of this test's own), and with the monitoring page's host and
# service as the page shows them; the Nagios command, expanded as Nagios expands it, checks a
# sample server on 127.0.0.1 and says OK.
#
#   check-plugin-commands.sh MONITORING_DIR CHECK_OSTREVAN SAMPLE_SERVER PAGE
set -euo pipefail
monitoring=$(realpath "$1")
plugin=$(realpath "$2")
sample_server=$(realpath "$3")
page=$(realpath "$4")
icinga_conf=$monitoring/icinga2/ostrevan.conf
nagios_cfg=$monitoring/nagios/ostrevan.cfg
work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The plugin's options, each by its short name where it has one: "-H", "--players-warning".
"$plugin" --help >"$work/help" || true
options=$(grep -E '^ +-' "$work/help" | awk '{ sub(/,$/, "", $1); print $1 }' |
    grep -vxE -- '-h|-V|--help|--version' | LC_ALL=C sort)
[ -n "$options" ] || fail "no options read from check_ostrevan --help"
mapped=$(sed -nE 's/^ +"(-[^"]+)" = .*/\1/p' "$icinga_conf" | LC_ALL=C sort)
[ "$mapped" = "$options" ] ||
    fail "the CheckCommand's arguments are not the plugin's options:"$'\n'"$(diff <(echo "$options") <(echo "$mapped"))"

# Icinga 2's own check of the configuration, with a value for every variable the command reads.
command -v icinga2 >/dev/null || { echo "FAIL: no icinga2 (scripts/deps.sh test installs it)" >&2; exit 1; }
chmod 755 "$work"
{
    echo "const PluginDir = \"$(dirname "$plugin")\""
    echo 'include <itl>'
    echo 'include <plugins>'
    echo "include \"$icinga_conf\""
    echo 'object Host "game-host" { address = "127.0.0.1"; address6 = "::1"; check_command = "dummy" }'
    echo 'object Service "game" {'
    echo '  host_name = "game-host"'
    echo '  check_command = "ostrevan"'
    for variable in $(grep -oE '\$ostrevan_[a-z0-9_]+\$' "$icinga_conf" | tr -d '$' | sort -u); do
        case $variable in
        ostrevan_ipv4) echo "  vars.$variable = true" ;;
        ostrevan_ipv6 | ostrevan_verbose) echo "  vars.$variable = false" ;;
        ostrevan_address) echo "  vars.$variable = \"127.0.0.1\"" ;;
        *) echo "  vars.$variable = \"10\"" ;;
        esac
    done
    echo '}'
} >"$work/icinga2.conf"
defines=()
for directory in CacheDir DataDir LogDir SpoolDir InitRunDir; do
    defines+=("-DConfiguration.$directory=$work")
done
if ! icinga2 daemon -C -c "$work/icinga2.conf" "${defines[@]}" \
    "-DConfiguration.RunAsUser=$(id -un)" "-DConfiguration.RunAsGroup=$(id -gn)" \
    >"$work/icinga2.log" 2>&1; then
    grep -E 'critical|warning' "$work/icinga2.log" >&2 || cat "$work/icinga2.log" >&2
    fail "icinga2 daemon -C refused the CheckCommand"
fi
grep -q 'Instantiated 1 Service' "$work/icinga2.log" || fail "icinga2 made no service of the CheckCommand"

# The page's example, whole as it is shown: a host and its service beside the command.
{
    echo "const PluginDir = \"$(dirname "$plugin")\""
    echo 'include <itl>'
    echo 'include <plugins>'
    echo "include \"$icinga_conf\""
    awk '/^```icinga2$/{ block = 1; next } block && /^```$/{ block = 0; next } block' "$page"
} >"$work/page.conf"
grep -q '^object Host ' "$work/page.conf" || fail "no Icinga 2 host in $page"
if icinga2 daemon -C -c "$work/page.conf" "${defines[@]}" \
    "-DConfiguration.RunAsUser=$(id -un)" "-DConfiguration.RunAsGroup=$(id -gn)" \
    >"$work/page.log" 2>&1; then
    grep -q 'Instantiated 1 Host' "$work/page.log" && grep -q 'Instantiated 1 Service' "$work/page.log" ||
        fail "icinga2 made no host and service of the page's example: $(cat "$work/page.log")"
else
    grep -E 'critical|warning' "$work/page.log" >&2 || cat "$work/page.log" >&2
    fail "icinga2 daemon -C refused the page's example"
fi

# The Nagios command, its macros filled in as Nagios fills them, against a sample server.
for candidate in $(shuf -i 30000-39999 -n 50); do
    "$sample_server" --port "$candidate" >"$work/server.log" 2>&1 &
    server=$!
    for _ in $(seq 50); do
        grep -q answering "$work/server.log" && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    grep -q answering "$work/server.log" && port=$candidate && break
    wait "$server" 2>/dev/null || true
    server=""
done
[ -n "${port:-}" ] || { echo "FAIL: no free port for the sample server" >&2; exit 1; }
line=$(sed -nE 's/^ +command_line +(.*)$/\1/p' "$nagios_cfg")
[ -n "$line" ] || fail "no command_line in $nagios_cfg"
line=${line//'$USER1$'/$(dirname "$plugin")}
line=${line//'$HOSTADDRESS$'/127.0.0.1}
line=${line//'$ARG1$'/-p $port -w 100 -c 500 --players-critical 0:}
status=0
out=$(timeout 20 sh -c "$line") || status=$?
[ "$status" -eq 0 ] && [[ "$out" == "A2S OK - "* ]] ||
    fail "the Nagios command ($line) ended with $status: $out"

[ "$failures" -eq 0 ] || exit 1
echo "plugin commands: ok"
