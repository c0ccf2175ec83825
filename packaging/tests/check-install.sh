#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages on this machine as a user would (apt-get install ./file.deb),
# starts the installed sample server, runs the documents' console examples as shown, checks the
# shipped monitoring content, asks the sample server with the installed ostrevan-query, ostrevan-exporter (/probe) and
# check_ostrevan, checks the exporter's service with systemd-analyze verify, starts the installed
# program under a virtual X server, asks the sample server through its window as a user would
# (type the address and port, press «Инфо», read the memo), quits with «Выход», then removes the
# packages and checks that they left nothing behind.
# Needs root; as anyone else it says so and skips.
#
#   packaging/tests/check-install.sh DEB TOOLS_DEB
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
support="$source_dir/tests/support"
form="$source_dir/resources/Unit1.ui"
# Set when this script runs again on its own virtual X server (see below).
own_display=0
if [ "${1:-}" = --on-own-display ]; then
    own_display=1
    shift
fi
deb=$(realpath "$1")
tools_deb=$(realpath "$2")
id=example.ostrevan.ostrevan
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -qq)
# The program shows itself only on a virtual X server of this check's own, never on the caller's
# display.
[ "$own_display" -eq 1 ] || unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

if [ "$(id -u)" -ne 0 ]; then
    echo "install check: skipped (installing a package needs root; run make test as root for it)"
    exit 0
fi
for package in ostrevan ostrevan-tools; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        echo "install check: skipped ($package is installed on this machine already, and this" \
            "check would remove it; apt-get remove $package, then run it again)"
        exit 0
    fi
done
# The rest runs on a virtual X server that goes when it ends.
if [ "$own_display" -eq 0 ]; then
    exec "$support/with-xvfb.sh" bash "$0" --on-own-display "$@"
fi

work=$(mktemp -d)
chmod 755 "$work"
pids=()
installed=0
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$installed" -eq 1 ]; then
        DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge ostrevan ostrevan-tools >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap finish EXIT
step() { echo "install check: $*"; }
die() {
    echo "install check: FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ] && command -v import >/dev/null; then
        import -display "$DISPLAY" -window root "$shot" 2>/dev/null && echo "  the screen is in $shot" >&2
    fi
    exit 1
}
shot=$(dirname "$deb")/install-check-screen.png

# apt's download user must be able to read the files, so they go through a folder of their own.
cp "$deb" "$tools_deb" "$work/"
chmod 644 "$work/$(basename "$deb")" "$work/$(basename "$tools_deb")"
step "apt-get install ./$(basename "$deb") ./$(basename "$tools_deb")"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$work/$(basename "$deb")" \
    "$work/$(basename "$tools_deb")" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; die "apt-get install failed"; }
installed=1
dpkg -L ostrevan ostrevan-tools >"$work/files"
[ "$(command -v ostrevan)" = /usr/bin/ostrevan ] || die "ostrevan is not on PATH after the install"
for program in ostrevan-query ostrevan-exporter ostrevan-sample-server; do
    [ "$(command -v "$program")" = "/usr/bin/$program" ] || die "$program is not on PATH after the install"
done
# The sample server's help and version are real: each says something and exits 0.
for option in --help --version; do
    out=$(ostrevan-sample-server "$option") || die "ostrevan-sample-server $option ended with status $?"
    [[ "$out" == *ostrevan-sample-server* ]] || die "ostrevan-sample-server $option printed: $out"
done
grep -qx /usr/share/man/man1/ostrevan-sample-server.1.gz "$work/files" ||
    die "ostrevan-tools installs no manual page of ostrevan-sample-server"
desktop-file-validate "/usr/share/applications/$id.desktop" || die "desktop-file-validate on the installed entry"
appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
    die "appstreamcli validate on the installed entry"

# The sample server on the first free port after the window's default 27015 (or, on a busy
# machine, on one of a few others), so that the query only succeeds when the typed port reached
# the socket. It exits at once when the port is taken.
port=""
for candidate in $(seq 27016 27035) $(shuf -i 30000-39999 -n 30); do
    ostrevan-sample-server --port "$candidate" >"$work/server.log" 2>&1 &
    server=$!
    for _ in $(seq 50); do
        grep -q "answering" "$work/server.log" && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if grep -q "answering" "$work/server.log"; then
        pids+=("$server")
        port=$candidate
        break
    fi
    wait "$server" 2>/dev/null || true
done
[ -n "$port" ] || die "no free port for the sample server in 27016-27035 nor 30 others"
step "sample server on 127.0.0.1:$port"

step "the installed ostrevan-query asks it"
query_report=$(timeout 15 ostrevan-query -p "127.0.0.1:$port") || die "ostrevan-query ended with status $?"
for line in "IP адрес сервера: 127.0.0.1:$port" "Название сервера: Остреван: пробный сервер" \
    "Кол-во игроков на сервере: 3" "Игроки: 3"; do
    [[ "$query_report" == *"$line"* ]] || die "ostrevan-query lacks «$line»; it printed:"$'\n'"$query_report"
done

step "the installed exporter's /probe asks it"
ostrevan-exporter --listen 127.0.0.1:0 --allow 127.0.0.0/8 >"$work/exporter.log" 2>&1 &
pids+=("$!")
exporter_port=""
for _ in $(seq 50); do
    exporter_port=$(sed -n 's/^ostrevan-exporter: listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/exporter.log")
    [ -n "$exporter_port" ] && break
    sleep 0.1
done
[ -n "$exporter_port" ] || { cat "$work/exporter.log" >&2; die "ostrevan-exporter did not start"; }
# bash's own TCP client: one HTTP/1.0 request, read until the exporter closes.
probe=$(timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf "GET /probe?target=127.0.0.1:%s HTTP/1.0\r\n\r\n" "$2" >&3
    cat <&3' _ "$exporter_port" "$port") || die "no answer from the exporter's /probe"
for line in " 200 OK" "a2s_up 1" "a2s_players 3"; do
    [[ "$probe" == *"$line"* ]] || die "/probe lacks «$line»; it answered:"$'\n'"$probe"
done

step "the installed check_ostrevan asks it"
plugin=/usr/lib/nagios/plugins/check_ostrevan
status=0
check_line=$(timeout 15 "$plugin" -H 127.0.0.1 -p "$port" -w 100 -c 500) || status=$?
[ "$status" -eq 0 ] && [[ "$check_line" == "A2S OK - Остреван: пробный сервер, de_dust2, 3/16 players, ping "* ]] ||
    die "check_ostrevan ended with $status: $check_line"
status=0
timeout 15 "$plugin" -H 127.0.0.1 -p "$port" --players-critical 2 >/dev/null || status=$?
[ "$status" -eq 2 ] || die "check_ostrevan --players-critical 2 ended with $status, not 2"

step "the documents' console examples with the installed programs"
"$source_dir/packaging/tests/check-examples.sh" /usr/lib/nagios/plugins "$source_dir/README.md" \
    "$source_dir/docs/command-line.md" "$source_dir/docs/monitoring.md" "$source_dir"/packaging/*.1 \
    "$source_dir/packaging/ostrevan.1.in" "$source_dir"/packaging/ru/*.1 "$source_dir/packaging/ru/ostrevan.1.in" || die "an example printed other than its document shows"
for content in prometheus/ostrevan-alerts.yml prometheus/ostrevan-alerts.test.yml grafana/ostrevan-dashboard.json icinga2/ostrevan.conf \
    nagios/ostrevan.cfg; do
    [ -s "/usr/share/ostrevan/$content" ] || die "ostrevan-tools installs no /usr/share/ostrevan/$content"
done
promtool check rules /usr/share/ostrevan/prometheus/ostrevan-alerts.yml >/dev/null ||
    die "promtool check rules refused the installed rules"
step "promtool test rules on the installed rules and their cases"
(cd /usr/share/ostrevan/prometheus && promtool test rules ostrevan-alerts.test.yml) >"$work/promtool.log" 2>&1 ||
    { cat "$work/promtool.log" >&2; die "promtool test rules failed on the installed copy"; }
[ -f /usr/share/bash-completion/completions/ostrevan-query ] || die "no bash completion of ostrevan-query"

step "systemd-analyze verify on the installed service and its socket"
systemd-analyze verify /lib/systemd/system/ostrevan-exporter.service \
    /lib/systemd/system/ostrevan-exporter.socket ||
    die "systemd-analyze verify found faults in ostrevan-exporter.service or .socket"
grep -q '^ARGS=' /etc/default/ostrevan-exporter || die "/etc/default/ostrevan-exporter sets no ARGS"

step "starting the installed ostrevan on $DISPLAY"
ostrevan >"$work/ostrevan.log" 2>&1 &
program=$!
pids+=("$program")
window=$(timeout 15 xdotool search --sync --onlyvisible --name '^Ostrevan$' | head -1) ||
    { cat "$work/ostrevan.log" >&2; die "no window titled Ostrevan within 15 s"; }
eval "$(xdotool getwindowgeometry --shell "$window")"
step "window $WIDTH x $HEIGHT"
xdotool windowfocus --sync "$window"

# The controls' places in the form (pixels at 96 dpi), scaled to the window as shown. Keys go to
# the focused window, as a user's would.
read -r _ _ form_width form_height < <(sh "$support/form-geometry.sh" "$form" Form1) ||
    die "no size of the form in $form"
click() {  # CONTROL: a click into the middle of the form's control
    local x y width height
    read -r x y width height < <(sh "$support/form-geometry.sh" "$form" "$1") ||
        die "no geometry of $1 in $form"
    xdotool mousemove --window "$window" $(((x + width / 2) * WIDTH / form_width)) \
        $(((y + height / 2) * HEIGHT / form_height)) click 1
}
replace_text() {  # CONTROL TEXT
    click "$1"
    xdotool key ctrl+a
    xdotool type --delay 20 "$2"
}
memo_text() {
    click Memo1
    xdotool key ctrl+a ctrl+c
    timeout 5 xclip -selection clipboard -o 2>/dev/null || true
}

replace_text edtIp 127.0.0.1
replace_text edtPort "$port"
click btnInfo
report=""
for _ in $(seq 20); do
    report=$(memo_text)
    [[ "$report" == *"Кол-во игроков на сервере: "* ]] && break
    sleep 0.5
done
for line in "IP адрес сервера: 127.0.0.1:$port" "Название сервера: Остреван: пробный сервер" \
    "Текущая карта: de_dust2" "Кол-во игроков на сервере: 3" "Максимальное кол-во игроков: 16"; do
    [[ "$report" == *"$line"* ]] || die "the memo lacks «$line»; it reads:"$'\n'"$report"
done
step "the memo shows the sample server's report"

click btnClose
for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && die "«Выход» did not end the program"
wait "$program" || die "the program ended with status $?"
step "«Выход» ended the program"

step "apt-get purge ostrevan ostrevan-tools"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge ostrevan ostrevan-tools >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; die "apt-get purge failed"; }
installed=0
for package in ostrevan ostrevan-tools; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" && die "$package still installed"
done
# Nothing of the package's stays: no file, and no folder that no other package owns.
left=""
while read -r path; do
    if [ -d "$path" ]; then
        dpkg-query -S "$path" >/dev/null 2>&1 || left="$left $path"
    elif [ -e "$path" ]; then
        left="$left $path"
    fi
done <"$work/files"
[ -z "$left" ] || die "left behind:$left"
echo "install check: ok"
