#!/bin/sh
# SPDX-License-Identifier: MIT
# Opens the program from a build folder. So that the window's default address answers on any
# machine, online or not, the sample game server answers on 127.0.0.1:27015 while the window is
# open, unless something else holds that port already.
#
#   scripts/run.sh BUILD_DIR        (`make run` uses build/dev)
set -eu
build=${1:?usage: scripts/run.sh BUILD_DIR}
program=$build/src/main/ostrevan
sample=$build/src/sample-server/ostrevan-sample-server

if [ ! -x "$program" ]; then
    echo "run.sh: $program is not built (make run builds it)" >&2
    exit 2
fi

# Without a display Qt can only abort; say what to do instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'MESSAGE'
run.sh: there is no display to open the window on.
  Start it from a desktop session, or without one under a virtual X server:
    xvfb-run make run        (Debian packages xvfb and xauth)
MESSAGE
    exit 1
fi

server_pid=
log=$(mktemp)
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -f "$log"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -x "$sample" ]; then
    "$sample" --port 27015 >"$log" 2>&1 &
    server_pid=$!
    # The sample server says when it answers, and ends at once when the port is taken.
    tries=0
    while :; do
        if grep -q answering "$log"; then
            echo "run.sh: the sample server answers on 127.0.0.1:27015 until the window closes"
            break
        fi
        if ! kill -0 "$server_pid" 2>/dev/null || [ "$tries" -ge 50 ]; then
            kill "$server_pid" 2>/dev/null || true
            wait "$server_pid" 2>/dev/null || true
            server_pid=
            echo "run.sh: 127.0.0.1:27015 is in use, so the sample server stays off"
            break
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
fi

status=0
"$program" || status=$?
exit "$status"
