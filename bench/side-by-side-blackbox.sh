#!/bin/sh
# SPDX-License-Identifier: MIT
# The exporter beside Prometheus's blackbox exporter (Debian's prometheus-blackbox-exporter), the
# probing exporter whose manner it follows: both started here on ports of 127.0.0.1, asked the
# same questions in one run, and one table of what each answered.
#
#   bench/side-by-side-blackbox.sh [BUILD]     BUILD: the bench preset's folder (build/bench),
#                                              with ostrevan-exporter, ostrevan-sample-server and
#                                              ostrevan-side-by-side built (`make side-by-side`)
#
# The blackbox speaks no A2S, so each probes what it can on loopback: the exporter an
# ostrevan-sample-server (one A2S exchange over UDP), the blackbox a TCP listener that accepts
# and closes (its tcp_connect module). Everything else is asked of both alike. Every connection
# goes to 127.0.0.1 (the crowd and the password flood come from other loopback addresses);
# nothing is looked up and nothing leaves the machine.
set -eu

build=${1:-build/bench}
ours=$build/src/exporter/ostrevan-exporter
sample=$build/src/sample-server/ostrevan-sample-server
helper=$build/bench/ostrevan-side-by-side
blackbox=/usr/bin/prometheus-blackbox-exporter
for program in "$ours" "$sample" "$helper" "$blackbox"; do
    [ -x "$program" ] || { echo "side-by-side: $program is missing (make side-by-side)" >&2; exit 2; }
done
for tool in wrk curl openssl htpasswd; do
    command -v "$tool" >/dev/null || { echo "side-by-side: $tool is missing (make side-by-side)" >&2; exit 2; }
done

work=$(mktemp -d)
started=""
finish() {
    for pid in $started; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A figure for the table: put SIDE KEY TEXT (SIDE: ours or blackbox).
put() {
    printf '%s\n' "$3" > "$work/$1.$2"
}

ms_now() {
    date +%s%N | cut -c1-13
}

# PORT answers /-/healthy (over TLS with a second argument), within 10 s; else the run stops.
await() {
    scheme=http
    [ $# -lt 2 ] || scheme=https
    end=$(( $(date +%s) + 10 ))
    while [ "$(date +%s)" -le "$end" ]; do
        curl -ks -o /dev/null "$scheme://127.0.0.1:$1/-/healthy" && return 0
        sleep 0.05
    done
    echo "side-by-side: nothing answers on 127.0.0.1:$1" >&2
    exit 1
}

# start SIDE NAME [--web.config.file FILE] [--config.file FILE]: one exporter on a free port,
# in the background; sets $pid and $port.
start() {
    side=$1
    name=$2
    shift 2
    port=$("$helper" ports 1)
    if [ "$side" = ours ]; then
        "$ours" --web.listen-address "127.0.0.1:$port" --allow 127.0.0.0/8 "$@" \
            >/dev/null 2>"$work/$side-$name.log" &
    else
        [ $# -gt 0 ] || set -- --config.file "$work/blackbox.yml"
        "$blackbox" --web.listen-address "127.0.0.1:$port" "$@" 2>"$work/$side-$name.log" &
    fi
    pid=$!
    started="$started $pid"
}

# stop PID: SIGTERM, then SIGKILL if it has not ended within 5 s.
stop() {
    kill -TERM "$1" 2>/dev/null || true
    end=$(( $(date +%s) + 5 ))
    while kill -0 "$1" 2>/dev/null && [ "$(date +%s)" -le "$end" ]; do
        sleep 0.05
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

rss() {
    awk '/^VmRSS:/ { print $2 " KiB" }' "/proc/$1/status"
}

# ---------------------------------------------------------------------------------------------
# What both stand on: a game server, a TCP listener, a certificate, two users, the modules.

game=$("$helper" ports 1)
"$sample" --port "$game" >/dev/null 2>&1 &
started="$started $!"
"$helper" listen 3600 >"$work/listener" &
started="$started $!"
end=$(( $(date +%s) + 5 ))
until [ -s "$work/listener" ] || [ "$(date +%s)" -gt "$end" ]; do sleep 0.05; done
listener=$(cat "$work/listener")

probe_ours="/probe?target=127.0.0.1:$game"
probe_blackbox="/probe?module=tcp_connect&target=127.0.0.1:$listener"

cat >"$work/blackbox.yml" <<EOF
modules:
  tcp_connect:
    prober: tcp
    timeout: 2s
    tcp:
      preferred_ip_protocol: ip4
      ip_protocol_fallback: false
  tcp_quiet:
    prober: tcp
    timeout: 2s
    tcp:
      preferred_ip_protocol: ip4
      ip_protocol_fallback: false
      query_response:
        - expect: "^never"
EOF
cat >"$work/modules.yml" <<EOF
modules:
  quick:
    timeout: 1s
EOF
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/tls.key" -out "$work/tls.crt" 2>/dev/null
printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' \
    "$work/tls.crt" "$work/tls.key" >"$work/web-tls.yml"
{
    echo "basic_auth_users:"
    for user in alice bob; do
        printf '  %s: %s\n' "$user" "$(htpasswd -nbBC 10 "$user" secret | cut -d: -f2)"
    done
} >"$work/web-auth.yml"

# ---------------------------------------------------------------------------------------------
# Load, memory and the takeover, on one instance each.

load() {
    side=$1
    path=$2
    start "$side" load
    await "$port"
    sleep 1
    put "$side" rss_idle "$(rss "$pid")"
    wrk -t 2 -c 64 -d 10s "http://127.0.0.1:$port$path" >"$work/$side.wrk" 2>&1 || true
    rate=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$work/$side.wrk")
    bad=$(awk '/Non-2xx/ { print $NF }' "$work/$side.wrk")
    errors=$(sed -n 's/^ *Socket errors: *//p' "$work/$side.wrk")
    put "$side" rate "${rate:-none}/s${bad:+, $bad not 2xx}${errors:+; $errors}"
    put "$side" rss_load "$(rss "$pid")"
    put "$side" takeover "$("$helper" takeover "$port" "$path" 100)"
    put "$side" rss_crowd "$(rss "$pid")"
    framing "$side" "$port"
    stop "$pid"
}

# ---------------------------------------------------------------------------------------------
# Strict HTTP: each case's bytes, and what came back (status or silence, and when). The cases
# with a body are GETs, so that a server that refuses the method says nothing of the framing.

ask() {
    side=$1
    port=$2
    key=$3
    shift 3
    put "$side" "$key" "$("$helper" send "$port" "$@" <"$work/request")"
}

framing() {
    side=$1
    port=$2
    h='Host: 127.0.0.1\r\n'
    printf "GET /-/healthy HTTP/1.1\r\n${h}Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!" >"$work/request"
    ask "$side" "$port" two_lengths
    printf "GET /-/healthy HTTP/1.1\r\n${h}Content-Length : 5\r\n\r\nhello" >"$work/request"
    ask "$side" "$port" blank_colon
    printf "GET /-/healthy HTTP/1.1\r\n${h}Transfer-Encoding: x-unknown\r\n\r\nhello" >"$work/request"
    ask "$side" "$port" unknown_coding
    printf "GET /-/healthy HTTP/1.1\r\n${h}Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" >"$work/request"
    ask "$side" "$port" coding_and_length
    printf 'GET /-/healthy HTTP/1.1\r\n\r\n' >"$work/request"
    ask "$side" "$port" no_host
    printf "GET /-/healthy HTTP/1.1\r\n${h}X-Note: a\000b\r\n\r\n" >"$work/request"
    ask "$side" "$port" nul_header
    printf "GET /-/heal%%00thy HTTP/1.1\r\n${h}\r\n" >"$work/request"
    ask "$side" "$port" nul_path
    printf "GET http://127.0.0.1:$port/-/healthy HTTP/1.1\r\n${h}\r\n" >"$work/request"
    ask "$side" "$port" absolute_form
    query=$(seq 1 300 | sed 's/.*/p&=&/' | paste -sd '&')
    printf "GET /-/healthy?%s HTTP/1.1\r\n${h}\r\n" "$query" >"$work/request"
    ask "$side" "$port" many_parameters
    printf "GET /-/healthy HTTP/1.1\r\n${h}\r\n" >"$work/request"
    ask "$side" "$port" half_close_whole --half-close
    printf "GET /-/healthy HTTP/1.1\r\n${h}" >"$work/request"
    ask "$side" "$port" half_close_head --half-close
}

# ---------------------------------------------------------------------------------------------
# TLS: each version's handshake, and plain HTTP to the TLS port.

tls() {
    side=$1
    start "$side" tls --web.config.file "$work/web-tls.yml" \
        $( [ "$side" = blackbox ] && echo --config.file "$work/blackbox.yml" )
    await "$port" tls
    for version in tls1 tls1_1 tls1_2 tls1_3; do
        begin=$(ms_now)
        if timeout 10 openssl s_client -connect "127.0.0.1:$port" "-$version" -cipher 'DEFAULT:@SECLEVEL=0' \
            -brief </dev/null >"$work/handshake" 2>&1; then
            result="handshake made"
        else
            result="refused"
        fi
        put "$side" "$version" "$result in $(( $(ms_now) - begin )) ms"
    done
    printf 'GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >"$work/request"
    ask "$side" "$port" plain_to_tls
    stop "$pid"
}

# ---------------------------------------------------------------------------------------------
# The drain, the FIFO at reload, the password flood.

drain() {
    side=$1
    slow=$2
    start "$side" drain
    await "$port"
    put "$side" drain "$("$helper" drain "$pid" "$port" "$slow")"
    stop "$pid"
}

fifo_reload() {
    side=$1
    path=$2
    config="$work/$side-config.yml"
    if [ "$side" = ours ]; then cp "$work/modules.yml" "$config"; else cp "$work/blackbox.yml" "$config"; fi
    start "$side" reload --config.file "$config"
    await "$port"
    rm "$config"
    mkfifo "$config"
    kill -HUP "$pid"
    sleep 0.2
    printf 'GET /-/healthy HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >"$work/request"
    healthy=$("$helper" send "$port" --timeout 3000 <"$work/request")
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >"$work/request"
    probed=$("$helper" send "$port" --timeout 3000 <"$work/request")
    # Each exporter's own word on the reload: its *_config_last_reload_successful.
    reloaded=$(curl -s --max-time 3 "http://127.0.0.1:$port/metrics" |
        awk '/^[a-z_]*config_last_reload_successful / { print $2 }')
    begin=$(ms_now)
    kill -TERM "$pid"
    end=$(( $(date +%s) + 5 ))
    while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -le "$end" ]; do sleep 0.05; done
    if kill -0 "$pid" 2>/dev/null; then ended="still running 5 s after SIGTERM"; else ended="ended $(( $(ms_now) - begin )) ms after SIGTERM"; fi
    put "$side" fifo "/-/healthy $healthy; /probe $probed; last reload successful: ${reloaded:-not said}; $ended"
    exec 3<>"$config"  # a reader still waiting on the FIFO is let go
    exec 3>&-
    stop "$pid"
}

flood() {
    side=$1
    start "$side" auth --web.config.file "$work/web-auth.yml" \
        $( [ "$side" = blackbox ] && echo --config.file "$work/blackbox.yml" )
    await "$port"
    put "$side" flood "$("$helper" flood "$port" alice:secret bob:secret)"
    stop "$pid"
}

for side in ours blackbox; do
    eval "path=\$probe_$side"
    echo "side-by-side: $side" >&2
    load "$side" "$path"
    tls "$side"
    flood "$side"
    fifo_reload "$side" "$path"
done
drain ours "/probe?target=127.0.0.1:{udp}"
drain blackbox "/probe?module=tcp_quiet&target=127.0.0.1:{tcp}"

# ---------------------------------------------------------------------------------------------
# The table.

row() {
    printf '| %s | %s | %s |\n' "$2" "$(cat "$work/ours.$1")" "$(cat "$work/blackbox.$1")"
}

echo
echo "ostrevan-exporter ($("$ours" --version | head -n 1)) beside $("$blackbox" --version 2>&1 | head -n 1)"
echo "on $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)."
echo "/probe: ours asks an ostrevan-sample-server on 127.0.0.1:$game (A2S over UDP); the blackbox's"
echo "tcp_connect module connects to a listener on 127.0.0.1:$listener that accepts and closes."
echo
echo "| question | ostrevan-exporter | blackbox exporter |"
echo "|---|---|---|"
row rate "/probe requests a second, 64 kept connections (wrk, 10 s)"
row rss_idle "resident memory, idle"
row rss_load "resident memory after the load"
row takeover "100 probes from 127.0.0.1 at 10/s beside 700 reconnecting connections from 70 addresses"
row rss_crowd "resident memory after the crowd"
row two_lengths "two Content-Length"
row blank_colon "\"Content-Length :\""
row unknown_coding "unknown Transfer-Encoding"
row coding_and_length "Transfer-Encoding and Content-Length"
row no_host "HTTP/1.1 with no Host"
row nul_header "NUL in a header"
row nul_path "%00 in the path"
row absolute_form "absolute-form URI"
row many_parameters "300 query parameters"
row half_close_whole "a whole request, then half-close"
row half_close_head "half a head, then half-close"
row tls1 "TLS 1.0 handshake"
row tls1_1 "TLS 1.1 handshake"
row tls1_2 "TLS 1.2 handshake"
row tls1_3 "TLS 1.3 handshake"
row plain_to_tls "plain HTTP to the TLS port"
row drain "SIGTERM with a request in flight, then a newcomer"
row fifo "SIGHUP with a FIFO as the config file"
row flood "wrong passwords from 127.0.0.2 at 200/s; a valid first login from 127.0.0.1"
