#!/bin/sh
# SPDX-License-Identifier: MIT
# ostrevan-query.exe under wine, its output read through a pipe: the sample server's report with
# its Cyrillic name, players and rules, the JSON, CSV and table forms, a Cyrillic address given as an argument
# (read from the wide command line) echoed back in UTF-8, and the exit statuses. Runs inside
# tests/wine/wine-session.sh, which sets up the Russian wine prefix.
#
#   WindowsQueryTest.sh QUERY_EXE SAMPLE_SERVER_EXE WORK_DIR
set -eu
. "$(dirname "$0")/../support/sample-server.sh"
[ $# -eq 3 ] || { echo "usage: $0 QUERY_EXE SAMPLE_SERVER_EXE WORK_DIR" >&2; exit 2; }
exe=$1 server=$2 work=$3
if [ -z "${WINEPREFIX:-}" ]; then
    echo "WindowsQueryTest.sh: run it through tests/wine/wine-session.sh BUILD_DIR ctest ..." >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work"

server_pid=""
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
check() {  # ACTUAL EXPECTED WHAT
    [ "$1" = "$2" ] || fail "$3: expected
$2
got
$1"
}
# The program, its standard output through a pipe into a file (no console), its exit status in
# $code. Bounded: wine's start-up is slow, the queries are not.
query() {
    { code=0; timeout 60 wine "$exe" "$@" </dev/null 2>"$work/err" || code=$?
      echo "$code" >"$work/code"; } | cat >"$work/out"
    code=$(cat "$work/code")
}

# The sample server on a free port.
start_sample_server wine "$server" "$work" any --challenge || true
[ -n "$server_pid" ] || fail "the sample server did not start: $(cat "$work/server.log")"

query -p -r "127.0.0.1:$port"
check "$code" 0 "exit status of an answered query"
sed 's/^Пинг: [0-9]*\.[0-9][0-9] мс$/Пинг: * мс/' "$work/out" >"$work/report"
check "$(cat "$work/report")" "IP адрес сервера: 127.0.0.1:$port
Название сервера: Остреван: пробный сервер
Текущая карта: de_dust2
Директория игры: cstrike
Описание: Counter-Strike
Кол-во игроков на сервере: 3
Максимальное кол-во игроков: 16
Пинг: * мс
Тип ответа: I
Протокол: 17
Приложение (AppID): 10
Кол-во ботов: 0
Тип сервера: выделенный
Система: Linux
Пароль: нет
Античит: есть
Версия: 1.0 build 7
Игроки: 3
  Игрок | счёт: 12 | в игре: 0:12:34
  sniper | счёт: 30 | в игре: 0:30:20
  newcomer | счёт: 0 | в игре: 0:00:41
Правила: 4
  mp_friendlyfire = 0
  mp_timelimit = 30
  sv_gravity = 800
  sv_password = 0" "report through a pipe"
# Bytes as written: UTF-8 line ends only, no code-page text.
if grep -q "$(printf '\r')" "$work/out"; then
    fail "the output has CR bytes"
fi

query -j "127.0.0.1:$port"
check "$code" 0 "exit status of the JSON query"
grep -q '"name":"Остреван: пробный сервер"' "$work/out" || fail "JSON name: $(cat "$work/out")"
grep -q "^{\"target\":\"127.0.0.1:$port\",\"address\":\"127.0.0.1:$port\"," "$work/out" ||
    fail "JSON object: $(cat "$work/out")"

query --format csv --fields address,name,bots,password,error "127.0.0.1:$port" "127.0.0.1:0"
check "$code" 1 "exit status of the CSV query"
check "$(cat "$work/out")" "address,name,bots,password,error
127.0.0.1:$port,Остреван: пробный сервер,0,false,
127.0.0.1:0,,,,bad_address" "CSV"

query --format table --fields name,players,error "127.0.0.1:$port"
check "$code" 0 "exit status of the table query"
check "$(cat "$work/out")" "Название                          Игроки  Ошибка
Остреван: пробный сервер               3" "table"

# A Cyrillic name on the command line comes back as the same UTF-8 bytes.
query "сервер.рф"
check "$code" 1 "exit status of a name that is not found"
check "$(cat "$work/out")" "Сервер недоступен!!!
Адрес: сервер.рф
Причина: имя сервера не найдено" "Cyrillic address"

query --bogus
check "$code" 2 "exit status of an unknown option"
grep -q -- "неизвестный параметр «--bogus»" "$work/err" ||
    fail "no message for an unknown option: $(cat "$work/err")"
echo "WindowsQueryTest: all checks passed"
