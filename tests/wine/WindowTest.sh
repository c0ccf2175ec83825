#!/bin/sh
# SPDX-License-Identifier: MIT
# ostrevan.exe under wine, driven as a user would: it types into the boxes and clicks with the
# pointer (xdotool) and reads what the windows show (window-text, WM_GETTEXT), against the sample
# server and a server of one long reply on 127.0.0.1. Runs inside tests/wine/wine-session.sh,
# which provides the display.
#
#   WindowTest.sh OSTREVAN_EXE WINDOW_TEXT_EXE SAMPLE_SERVER_EXE LONG_REPLY_SERVER_EXE WORK_DIR
set -eu
. "$(dirname "$0")/../support/sample-server.sh"
usage="usage: $0 OSTREVAN_EXE WINDOW_TEXT_EXE SAMPLE_SERVER_EXE LONG_REPLY_SERVER_EXE WORK_DIR"
[ $# -eq 5 ] || { echo "$usage" >&2; exit 2; }
exe=$1 helper=$2 server=$3 long_server=$4 work=$5
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "WindowTest.sh: run it through tests/wine/wine-session.sh BUILD_DIR ctest ..." >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work/bin"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
form="$source_dir/resources/Unit1.ui"

# Control identifiers of resources/Unit1.rc, from src/window/win32/Unit1Res.h: IDC_MEMO1 is Memo1.
control_id() {  # NAME
    id=$(sed -n "s/^#define IDC_$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]') \([0-9][0-9]*\)\$/\1/p" \
        "$source_dir/src/window/win32/Unit1Res.h")
    [ -n "$id" ] || { echo "WindowTest.sh: no IDC_ identifier for $1" >&2; exit 1; }
    printf '%s\n' "$id"
}
lblURL=$(control_id lblURL)
btnInfo=$(control_id btnInfo)
Memo1=$(control_id Memo1)
btnClose=$(control_id btnClose)
edtIp=$(control_id edtIp)
edtPort=$(control_id edtPort)
# Where the form (resources/Unit1.ui) puts a control: "X Y WIDTH HEIGHT" in pixels at 96 dpi.
form_geometry() { sh "$source_dir/tests/support/form-geometry.sh" "$form" "$1"; }

server_pid="" long_pid="" program_pid=""
cleanup() {
    for pid in $program_pid $server_pid $long_pid; do
        kill "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

wt() { wine "$helper" "$@"; }
fail() {
    echo "FAIL: $*" >&2
    echo "--- windows on the screen:" >&2
    wt dump >&2 || true
    exit 1
}
check() {  # ACTUAL EXPECTED WHAT
    [ "$1" = "$2" ] || fail "$3: expected
$2
got
$1"
}
near() {  # ACTUAL EXPECTED WHAT: equal within one pixel
    [ $(( $1 - $2 )) -le 1 ] && [ $(( $2 - $1 )) -le 1 ] || fail "$3: expected $2, got $1"
}
point_at() {  # ID: the pointer to the middle of control ID
    set -- $(wt rect Ostrevan "$1")
    xdotool mousemove $(( $1 + $3 / 2 )) $(( $2 + $4 / 2 ))
}
click() { point_at "$1"; xdotool click 1; }
type_into() {  # ID TEXT: replaces the box's text as a user would
    click "$1"
    xdotool key End shift+Home BackSpace
    xdotool type --delay 10 "$2"
}
pointer_away() { xdotool mousemove 1270 790; }
memo_after_click() {  # waits until the memo shows something (the query takes up to a second)
    for _ in $(seq 50); do
        memo=$(wt text Ostrevan $Memo1)
        [ -z "$memo" ] || break
        sleep 0.1
    done
    printf '%s' "$memo"
}
start_program() {
    pointer_away  # a pointer over the new window can stall its first click
    wine "$exe" </dev/null >"$work/program.log" 2>&1 &
    program_pid=$!
    wt wait Ostrevan 30 || fail "the window did not appear"
}
end_of_program() {  # waits (boundedly) for the program to end; its exit code in $code
    for _ in $(seq 100); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program did not end"
    code=0
    wait "$program_pid" || code=$?
    program_pid=""
}

# A browser stand-in, first on PATH, that only notes what it was asked to open.
cat >"$work/bin/xdg-open" <<STANDIN
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
STANDIN
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# The sample server: on the default port when it is free (the screenshot then shows the
# defaults), else on another free one.
start_sample_server wine "$server" "$work" 27015 || true
[ -n "$server_pid" ] || fail "the sample server did not start: $(cat "$work/server.log")"

start_program

# The window as the resource lays it out matches the form: client area and controls in pixels at
# 96 dpi.
set -- $(form_geometry Form1)
form_size="$3x$4"
set -- $(wt client Ostrevan 0)
check "$3x$4" "$form_size" "client area"
set -- $(wt client Ostrevan $btnInfo) $(form_geometry btnInfo)
near "$1" "$5" "btnInfo left"; near "$2" "$6" "btnInfo top"; near "$3" "$7" "btnInfo width"
set -- $(wt client Ostrevan $Memo1) $(form_geometry Memo1)
near "$1" "$5" "Memo1 left"; near "$2" "$6" "Memo1 top"; near "$3" "$7" "Memo1 width"
near "$4" "$8" "Memo1 height"
check "$(wt text Ostrevan $btnInfo)" "Инфо" "btnInfo caption"
check "$(wt text Ostrevan $btnClose)" "Выход" "btnClose caption"
check "$(wt text Ostrevan $edtIp)" "127.0.0.1" "default address"
check "$(wt text Ostrevan $edtPort)" "27015" "default port"

# The keyboard: focus starts on "Инфо" and Tab goes through the form's tab order. Esc does
# nothing, in the memo or on a button: the window has no cancel button.
order=""
for _ in 1 2 3 4 5 6; do
    order="$order $(wt focus Ostrevan 0)"
    xdotool key Tab
done
check "$order" " $btnInfo $Memo1 $btnClose $edtIp $edtPort $btnInfo" "tab order"
check "$(wt focus Ostrevan 0)" "$Memo1" "focus after one more Tab"
xdotool key Escape Tab Escape  # in Memo1, then on "Выход"
sleep 0.3
wt wait Ostrevan 0 || fail "Esc closed the window"

# A query answered by the sample server.
type_into $edtIp "127.0.0.1"
type_into $edtPort "$port"
click $btnInfo
check "$(memo_after_click)" "IP адрес сервера: 127.0.0.1:$port
Название сервера: Остреван: пробный сервер
Текущая карта: de_dust2
Директория игры: cstrike
Описание: Counter-Strike
Кол-во игроков на сервере: 3
Максимальное кол-во игроков: 16" "report of the sample server"
pointer_away
import -window root -crop "$(wt rect Ostrevan 0 | awk '{print $3 "x" $4 "+" $1 "+" $2}')" \
    +repage "$work/screenshot.png" || fail "no screenshot"

# The address box as a server list gives it: blanks around it, and the port after a colon, which
# is queried in place of the port box's and then shown there.
type_into $edtIp " 127.0.0.1:$port "
type_into $edtPort "1"
wt settext Ostrevan $Memo1 "" || fail "could not clear the memo"
click $btnInfo
check "$(memo_after_click | sed -n 1p)" "IP адрес сервера: 127.0.0.1:$port" "report of address:port"
check "$(wt text Ostrevan $edtPort)" "$port" "port box after address:port"
type_into $edtIp "127.0.0.1"

# A reply of more text than an edit control takes by default: every line reaches the memo.
wine "$long_server" </dev/null >"$work/long-server.log" 2>&1 &
long_pid=$!
for _ in $(seq 100); do
    grep -q answering "$work/long-server.log" && break
    sleep 0.1
done
long_port=$(sed -n 's/^answering \([0-9]*\).*/\1/p' "$work/long-server.log")
[ -n "$long_port" ] || fail "the long-reply server did not start: $(cat "$work/long-server.log")"
type_into $edtPort "$long_port"
wt settext Ostrevan $Memo1 "" || fail "could not clear the memo"
click $btnInfo
long_memo=$(memo_after_click)
check "$(printf '%s\n' "$long_memo" | wc -l)" "7" "lines of the long reply"
check "$(printf '%s\n' "$long_memo" | sed -n 2p | wc -m)" "40019" "length of the long name's line"
check "$(printf '%s\n' "$long_memo" | tail -n 1)" "Максимальное кол-во игроков: 16" "last line of the long reply"
kill "$long_pid"
wait "$long_pid" 2>/dev/null || true
long_pid=""
type_into $edtPort "$port"

# Nobody at that port: a second click shows only its own result.
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
click $btnInfo
check "$(memo_after_click)" "Сервер недоступен!!!" "unanswered query"

# A port text that is no number: the error box, and the memo stays empty.
type_into $edtPort "abc"
click $btnInfo
wt wait ostrevan 10 || fail "no error box"
wt dump | grep -qF "''abc'' is not a valid integer value." || fail "the error box's text"
check "$(wt text Ostrevan $Memo1)" "" "memo after the error"
xdotool key Return
wt gone ostrevan 10 || fail "the error box did not close"

# A Cyrillic port text is quoted as the box showed it. In 1251 "Рё" is the two bytes that in
# UTF-8 make "и".
wt settext Ostrevan $edtPort "Рё" || fail "could not set the port text"
click $btnInfo
wt wait ostrevan 10 || fail "no error box for the Cyrillic port text"
wt dump | grep -qF "''Рё'' is not a valid integer value." || fail "the Cyrillic port text in the error box"
xdotool key Return
wt gone ostrevan 10 || fail "the error box did not close"

# The link: pure blue under the pointer, the rest colour when it leaves; a click asks the shell.
link_blue_pixels() {
    import -window root -crop "$(wt rect Ostrevan $lblURL | awk '{print $3 "x" $4 "+" $1 "+" $2}')" \
        +repage -depth 8 txt:- | grep -ci '#0000FF' || true
}
link_turns() {  # blue|rest: waits (boundedly) for the label's repaint
    for _ in $(seq 30); do
        blue=$(link_blue_pixels)
        case "$1:$blue" in
            rest:0) return 0 ;;
            rest:*) ;;
            blue:0) ;;
            blue:*) return 0 ;;
        esac
        sleep 0.1
    done
    return 1
}
point_at $lblURL
xdotool mousemove_relative 2 0  # a pointer comes in over a few pixels
link_turns blue || fail "lblURL is not blue under the pointer"
pointer_away
link_turns rest || fail "lblURL stays blue after the pointer left"
click $lblURL
for _ in $(seq 100); do
    [ -s "$work/opened" ] && break
    sleep 0.1
done
sleep 0.5
check "$(cat "$work/opened" 2>/dev/null)" "https://ostrevan.example/" "address handed to the shell"

# "Выход" ends the program with exit code 0.
click $btnClose
end_of_program
check "$code" "0" "exit code after Выход"

# So does the close box of the caption bar, at the window's top right.
start_program
set -- $(wt rect Ostrevan 0)
xdotool mousemove $(( $1 + $3 - 14 )) $(( $2 + 11 )) click 1
end_of_program
check "$code" "0" "exit code after the close box"
echo "WindowTest: all checks passed"
