#!/bin/sh
# SPDX-License-Identifier: MIT
# What ostrevan-sample-server says, as its users meet it: a bad value named with what it should
# be (status 2), a port it cannot bind with the system's reason (status 1), and a start line that
# tells each setting it answers with (the challenge, the fragments, the delay).
#
#   check-messages.sh SAMPLE_SERVER SUPPORT_DIR
set -eu
sample_server=$1
. "$2/sample-server.sh"
work=$(mktemp -d)
server_pid="" holder=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; [ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ARGUMENTS|THE FIRST LINE ON STANDARD ERROR
while IFS='|' read -r args says; do
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    "$sample_server" $args >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "$args: status $status, not 2"
    [ "$(head -1 "$work/err")" = "ostrevan-sample-server: $says" ] ||
        fail "$args: said «$(head -1 "$work/err")», not «ostrevan-sample-server: $says»"
    [ ! -s "$work/out" ] || fail "$args: wrote to standard output: $(cat "$work/out")"
done <<'ERRORS'
--port abc|--port: 'abc' is not a port from 1 to 65535
--port 0|--port: '0' is not a port from 1 to 65535
--port 65536|--port: '65536' is not a port from 1 to 65535
--port -1|--port: '-1' is not a port from 1 to 65535
--split 1|--split: '1' is not a number of fragments from 2 to 255
--split 256|--split: '256' is not a number of fragments from 2 to 255
--delay 60001|--delay: '60001' is not a number of milliseconds from 0 to 60000
--delay 1.5|--delay: '1.5' is not a number of milliseconds from 0 to 60000
--game nosuch|--game: no game 'nosuch' (it takes arma3, dayz, rust, ship, valheim, conan)
ERRORS

# A port that a server holds already: the address and the system's reason, status 1.
start_sample_server env "$sample_server" "$work" any || { echo "FAIL: no free port" >&2; exit 1; }
holder=$server_pid server_pid=""
status=0
"$sample_server" --port "$port" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "a taken port: status $status, not 1"
[ "$(cat "$work/err")" = "ostrevan-sample-server: cannot bind 127.0.0.1:$port: Address already in use" ] ||
    fail "a taken port: said «$(cat "$work/err")»"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""

# OPTIONS|WHAT THE START LINE SAYS AFTER THE ADDRESS
while IFS='|' read -r options says; do
    # shellcheck disable=SC2086 # the options are words
    if ! start_sample_server env "$sample_server" "$work" any $options; then
        fail "$options: it did not start: $(cat "$work/server.log")"
        continue
    fi
    [ "$(cat "$work/server.log")" = "ostrevan-sample-server: answering on 127.0.0.1:$port$says" ] ||
        fail "$options: the start line is «$(cat "$work/server.log")», not «...127.0.0.1:$port$says»"
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
done <<'STARTS'
| ('m' reply)
--challenge| (challenge, then 'I' reply)
--delay 300 --challenge| (challenge, then 'I' reply, every datagram 300 ms late)
--delay 0| ('m' reply)
--split 3| ('m' reply, every answer in 3 fragments)
--game dayz --split 2 --delay 50| as DayZ ('I' reply, every answer in 2 fragments, every datagram 50 ms late)
STARTS

[ "$failures" -eq 0 ] || exit 1
echo "messages: ok"
