#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command on a virtual X server of its own: Xvfb on a free display number, the command with
# DISPLAY set to it, and the server stopped however the command ends (its exit, an error here, a
# signal). The exit status is the command's.
#
#   tests/support/with-xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND...   (default 1024x768x24)
set -eu
screen=1024x768x24
if [ "${1:-}" = "--screen" ]; then
    [ $# -ge 2 ] || { echo "with-xvfb.sh: --screen needs a size" >&2; exit 2; }
    screen=$2
    shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--screen WIDTHxHEIGHTxDEPTH] COMMAND..." >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-xvfb.sh: Xvfb is missing (Debian package xvfb)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrevan-xvfb.XXXXXX")
xvfb_pid="" command_pid=""
stop() {
    status=$?
    trap - EXIT INT TERM HUP
    [ -z "$command_pid" ] || kill "$command_pid" 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Xvfb takes the first free display number and writes it to fd 3 once it accepts clients.
# -noreset: the server lives on when its last client goes, between one driver's commands.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" \
    </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "with-xvfb.sh: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY

# The command runs in the background, so that a signal to this script is handled at once.
status=0
"$@" &
command_pid=$!
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
