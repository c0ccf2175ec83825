# SPDX-License-Identifier: MIT
# Sourced by the shell drivers that need ostrevan-sample-server running (under wine or not).
#
#   start_sample_server LAUNCHER SERVER WORK_DIR FIRST_PORT [SERVER_OPTIONS...]
#
# Starts it on FIRST_PORT, or, when that is taken (it ends at once then), on one of four other
# ports picked from the process id; waits until it says it answers. Sets $port and $server_pid
# ($server_pid empty when it never started; WORK_DIR/server.log says why). LAUNCHER runs it:
# "wine", or "env" for a native one. FIRST_PORT "any" starts with a picked port too.
start_sample_server() {
    _sample_launcher=$1 _sample_program=$2 _sample_log=$3/server.log _sample_first=$4
    shift 4
    server_pid=""
    for _sample_attempt in 1 2 3 4 5; do
        port=$(( 20000 + ($$ * 131 + _sample_attempt * 7919) % 40000 ))
        [ "$_sample_attempt" -ne 1 ] || [ "$_sample_first" = any ] || port=$_sample_first
        : >"$_sample_log"
        "$_sample_launcher" "$_sample_program" --port "$port" "$@" </dev/null >"$_sample_log" 2>&1 &
        server_pid=$!
        for _ in $(seq 100); do
            grep -q answering "$_sample_log" && return 0
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        server_pid=""
    done
    return 1
}
