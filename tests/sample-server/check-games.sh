#!/bin/sh
# SPDX-License-Identifier: MIT
# ostrevan-sample-server --game as its users meet it: started on a free port as each game, it
# says which game it serves, and ostrevan-query's JSON of its answers shows that game's reply
# (its application id whole, its keywords, its rule count, Rust's counts past 255).
#
#   check-games.sh SAMPLE_SERVER OSTREVAN_QUERY SUPPORT_DIR
set -eu
sample_server=$1
query=$2
. "$3/sample-server.sh"
work=$(mktemp -d)
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# GAME|WHAT THE START LINE SAYS|CHUNK RULES OF A BOHEMIA BLOB|TEXTS THE JSON LINE HOLDS, separated
# by blanks
while IFS='|' read -r game named chunks texts; do
    if ! start_sample_server env "$sample_server" "$work" any --game "$game"; then
        fail "$game: the sample server did not start: $(cat "$work/server.log")"
        continue
    fi
    grep -q "^ostrevan-sample-server: answering on 127.0.0.1:$port as $named ('I' reply)\$" \
        "$work/server.log" || fail "$game: the start line: $(cat "$work/server.log")"
    "$query" --rules --format json "127.0.0.1:$port" >"$work/answer.json" 2>"$work/query.log" ||
        fail "$game: ostrevan-query failed: $(cat "$work/query.log")"
    for text in $texts; do
        grep -qF -- "$text" "$work/answer.json" || fail "$game: no $text in $(cat "$work/answer.json")"
    done
    # One rule a name in the rules' list, as many as the reply declared but for the chunks of a
    # Bohemia blob, which are decoded, not listed.
    declared=$(sed -n 's/.*"rule_list":{[^{]*"declared_count":\([0-9]*\),.*/\1/p' "$work/answer.json")
    listed=$(sed 's/.*"rule_list":{[^[]*"list":\[\([^]]*\)\].*/\1/' "$work/answer.json" |
        grep -o '{"name":' | wc -l)
    [ -n "$declared" ] && [ "$declared" -eq "$((listed + ${chunks:-0}))" ] ||
        fail "$game: $listed rules listed and ${chunks:-0} chunks, $declared declared"
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
done <<'GAMES'
dayz|DayZ|1|"app_id":221100, "game_id":221100 "declared_count":9, "name":"island","value":"chernarusplus" "keywords":"battleye, "mod_count":4, "name":"Old Tools","workshop_id":40123,
arma3|Arma 3|2|"app_id":107410, "declared_count":2, "keywords":"bf,r218,n0,s1,i1,mf,lf,vt,dt,tcoop,g65545, "mod_count":7, "tags":{
rust|Rust||"app_id":252490, "players":280, "max_players":300, "players_field":24, "max_players_field":44, "keywords":"mp300,cp280,qp0,
ship|The Ship||"app_id":2400, "ship":{"mode":0,"witnesses":2,"duration":3}
valheim|Valheim||"app_id":892970, "app_id_field":41002, "game_port":2456, "declared_count":0,
conan|Conan Exiles||"app_id":440900, "name":"ServerMessageOfTheDay_s",
GAMES

[ "$failures" -eq 0 ] || exit 1
echo "games: ok"
