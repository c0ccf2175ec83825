#!/bin/bash
# SPDX-License-Identifier: MIT
# The bash completions of packaging/bash-completion under bash-completion itself: the options
# they offer for ostrevan-exporter and check_ostrevan are those of each program's --help (those
# of ostrevan-query, its formats and field keys are held against the program in
# tests/cli/CompletionTest.cpp), and each completes as a user at the prompt would see it.
#
#   check-completions.sh COMPLETION_DIR OSTREVAN_EXPORTER CHECK_OSTREVAN
set -uo pipefail
completions=$1
exporter=$2
plugin=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A completion file's list `name='...'`, one word a line, sorted.
listed() {
    sed -n "/^$2='/,/'/p" "$completions/$1" | sed "s/^$2='//; s/'.*//" | tr -s ' \n' '\n\n' |
        sed '/^$/d' | LC_ALL=C sort
}
# The option names of a program's help, each line's leading words that start with a dash
# ("  -f, --targets FILE ...", an older name after the new one: "--web.listen-address, --listen").
helped() {
    "$1" --help | grep -E '^ +-' | while read -r line; do
        for word in $line; do
            case $word in
            -*) echo "${word%,}" ;;
            *) break ;;
            esac
        done
    done | LC_ALL=C sort
}
for named in "ostrevan-exporter:_ostrevan_exporter_options:$exporter" \
    "check_ostrevan:_check_ostrevan_options:$plugin"; do
    IFS=: read -r file list program <<<"$named"
    want=$(helped "$program")
    have=$(listed "$file" "$list")
    [ -n "$want" ] || fail "no options read from $program --help"
    [ "$have" = "$want" ] ||
        fail "$file offers other options than its --help:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
    [ "$(echo "$have" | uniq -d)" = "" ] || fail "$file names an option twice"
done

# What each completion offers for a command line, the cursor at its end. The words are split as
# readline splits them: a colon and an equals sign are words of their own.
# readline's own word breaks, which a shell without a prompt leaves unset.
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
. /usr/share/bash-completion/bash_completion || { echo "FAIL: no bash-completion" >&2; exit 1; }
for file in ostrevan-query ostrevan-exporter check_ostrevan; do
    . "$completions/$file" || fail "$file does not load"
done
offered() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    local breaks
    for breaks in : =; do
        COMP_LINE=${COMP_LINE// $breaks/$breaks}
        COMP_LINE=${COMP_LINE//$breaks /$breaks}
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
while IFS='|' read -r function line expected; do
    read -ra words <<<"$line"
    [[ $line == *' ' ]] && words+=("")
    got=$(offered "$function" "${words[@]}")
    [ "$got" = "$expected" ] || fail "«$line»: offered «$got», not «$expected»"
done <<'CASES'
_ostrevan_query|ostrevan-query --for|--format
_ostrevan_query|ostrevan-query --format c|csv
_ostrevan_query|ostrevan-query -j --format t|table text tsv
_ostrevan_query|ostrevan-query --fields address,max_|address,max_players address,max_players_field
_ostrevan_query|ostrevan-query --fields name,address,ship.|name,address,ship.duration name,address,ship.mode name,address,ship.witnesses
_ostrevan_query|ostrevan-query --sort ping_ms : d|desc
_ostrevan_query|ostrevan-query --sort ping_ms :|asc desc
_ostrevan_query|ostrevan-query --sort players|players players:asc players:desc players_field
_ostrevan_query|ostrevan-query --sort max_p|max_players max_players_field
_ostrevan_query|ostrevan-query --format = c|csv
_ostrevan_query|ostrevan-query --format =|csv json table text tsv
_ostrevan_query|ostrevan-query --fields = address,max_|address,max_players address,max_players_field
_ostrevan_query|ostrevan-query --sort = players|players players:asc players:desc players_field
_ostrevan_query|ostrevan-query --sort = ping_ms : d|desc
_ostrevan_query|ostrevan-query --game = day|dayz
_ostrevan_query|ostrevan-query --game d|dayz dods
_ostrevan_query|ostrevan-query --only = f|failed
_ostrevan_query|ostrevan-query --timeout =|
_ostrevan_query|ostrevan-query --only |answered failed
_ostrevan_query|ostrevan-query --no|--no-header
_ostrevan_exporter|ostrevan-exporter --max-|--max-mod-series --max-player-series --max-probes
_ostrevan_exporter|ostrevan-exporter --timeout |
_ostrevan_exporter|ostrevan-exporter --log.level w|warn
_ostrevan_exporter|ostrevan-exporter --log.level = w|warn
_ostrevan_exporter|ostrevan-exporter --log.format = j|json
_ostrevan_exporter|ostrevan-exporter --timeout =|
_ostrevan_exporter|ostrevan-exporter --web.|--web.config.file --web.external-url --web.listen-address --web.max-connections --web.read-header-timeout --web.read-timeout --web.route-prefix --web.systemd-socket
_check_ostrevan|check_ostrevan --players-|--players-critical --players-warning
_check_ostrevan|check_ostrevan -H 127.0.0.1 --use|--use-ipv4 --use-ipv6
_check_ostrevan|check_ostrevan --game val|valheim
_check_ostrevan|check_ostrevan --game = val|valheim
_check_ostrevan|check_ostrevan --timeout =|
CASES

[ "$failures" -eq 0 ] || exit 1
echo "completions: ok"
