# SPDX-License-Identifier: MIT
"""ostrevan.info and ostrevan.query against stand-in servers on 127.0.0.1."""
import dataclasses
import json
import subprocess
import time

import pytest

import ostrevan
from ostrevan.report import report_dict


def test_info_reads_the_sample_server(servers):
    target = servers.start()
    report = ostrevan.info(target)
    assert report.ok and report.error is None
    assert (report.target, report.address, report.reply_type) == (target, target, "m")
    assert (report.name, report.map, report.folder, report.game) == (
        "Остреван: пробный сервер", "de_dust2", "cstrike", "Counter-Strike")
    assert (report.players, report.max_players, report.bots) == (3, 16, 0)
    assert (report.server_type, report.environment) == ("dedicated", "linux")
    assert (report.password, report.anti_cheat) == (False, True)
    assert report.ping_ms > 0 and report.ping_from == "answer" and report.sends == 1
    assert report.player_list is None and report.rule_list is None  # not asked


def test_reports_are_frozen(servers):
    report = ostrevan.info(servers.start())
    with pytest.raises(dataclasses.FrozenInstanceError):
        report.name = "changed"


def test_a_list_keeps_its_order_with_a_silent_and_a_refused_server(servers, silent, refused):
    answering = servers.start("--challenge")
    started = time.monotonic()
    reports = ostrevan.query([silent, answering, refused, "127.0.0.1:abc"], timeout=0.5)
    elapsed = time.monotonic() - started
    assert [r.target for r in reports] == [silent, answering, refused, "127.0.0.1:abc"]
    assert [r.error.code if r.error else None for r in reports] == [
        "timeout", None, "refused", "bad_port"]
    assert reports[1].name == "Остреван: пробный сервер" and reports[1].reply_type == "I"
    assert reports[0].name is None and reports[0].ping_ms is None
    assert 0.4 < elapsed < 3, "the silent server's bound is the batch's end"


def test_an_empty_list_is_an_empty_list():
    assert ostrevan.query([]) == []


def test_duplicates_each_get_their_report(servers):
    target = servers.start()
    first, second = ostrevan.query([target, target])
    assert first.name == second.name == "Остреван: пробный сервер"


def test_players_and_rules(servers):
    report = ostrevan.query([servers.start("--challenge")], players=True, rules=True)[0]
    assert report.ok
    players = report.player_list
    assert players.error is None and players.declared_count == 3 and not players.cut_short
    assert [(p.index, p.name, p.score, p.duration_s) for p in players.list] == [
        (0, "Игрок", 12, 754.5), (1, "sniper", 30, 1820.25), (2, "newcomer", 0, 41.0)]
    assert players.list[0].deaths is None and players.list[0].money is None
    rules = report.rule_list
    assert {r.name: r.value for r in rules.list} == {
        "mp_friendlyfire": "0", "mp_timelimit": "30", "sv_gravity": "800", "sv_password": "0"}
    assert rules.mods is None and rules.blob_error is None  # not a Bohemia game


def test_the_lists_of_a_silent_server_say_why_they_are_missing(silent):
    report = ostrevan.query([silent], players=True, rules=True, timeout=0.3)[0]
    assert report.error.code == "timeout"
    assert report.player_list is None or report.player_list.list is None


def test_dayz_rules_are_decoded_into_mods(servers):
    report = ostrevan.query([servers.start("--game", "dayz", "--challenge")], rules=True)[0]
    assert (report.game_name, report.app_id, report.mod_count) == ("DayZ", 221100, 4)
    rules = report.rule_list
    assert [(m.name, m.workshop_id, m.dlc) for m in rules.mods] == [
        ("Namalsk Island", 2289456201, False), ("Livonia DLC", 1151700, True),
        ("Old Tools", 40123, False), ("CF", 1559212036, False)]
    assert rules.signatures == ("dayz", "sumrak", "CrimsonZamboni")
    assert rules.dlc == ostrevan.Dlc(flags=0, hashes=())
    assert len(rules.list) == 8 and rules.blob_error is None


def test_arma3_tags_and_difficulty(servers):
    report = ostrevan.query([servers.start("--game", "arma3")], rules=True)[0]
    tags = report.tags
    assert (tags.game_type, tags.required_version, tags.platform) == ("coop", 218, "w")
    assert tags.long_lat == ostrevan.LongLat(-2147483648, -2147483648)
    assert tags.unread == ()
    difficulty = report.rule_list.difficulty
    assert (difficulty.level, difficulty.ai_level) == (3, 2)
    assert difficulty.flags.third_person_view and not difficulty.flags.advanced_flight_model


@pytest.mark.parametrize("game,field,value", [
    ("rust", "players", 280),  # its count past 255, from the keywords
    ("rust", "players_field", 24),  # the reply's own byte
    ("ship", "ship", ostrevan.Ship(mode=0, witnesses=2, duration=3)),
    ("valheim", "game_port", 2456),
    ("conan", "game_name", "Conan Exiles"),
])
def test_a_games_own_fields(servers, game, field, value):
    report = ostrevan.info(servers.start("--game", game))
    assert getattr(report, field) == value


def test_the_ships_players_have_deaths_and_money(servers):
    report = ostrevan.query([servers.start("--game", "ship")], players=True)[0]
    assert [(p.name, p.deaths, p.money) for p in report.player_list.list] == [
        ("Hunter", 1, 2500), ("Quarry", 4, 750)]


# What differs from one asking to the next, and the message (its wording is the front end's).
_VOLATILE = {"ping_ms", "answered_ms", "message"}


def _steady(value):
    if isinstance(value, dict):
        return {k: _steady(v) for k, v in value.items() if k not in _VOLATILE and v is not None}
    if isinstance(value, list):
        return [_steady(item) for item in value]
    return value


@pytest.mark.parametrize("game", [None, "arma3", "dayz", "rust", "ship", "valheim", "conan"])
def test_a_report_holds_what_the_command_lines_json_holds(servers, query_program, game):
    target = servers.start("--challenge", *(["--game", game] if game else []))
    report = ostrevan.query([target], players=True, rules=True)[0]
    line = subprocess.run([query_program, "--format", "json", "-p", "-r", target],
                          capture_output=True, text=True, timeout=10, check=True).stdout
    assert _steady(report_dict(report)) == _steady(json.loads(line))


def test_a_failed_report_holds_what_the_json_holds(query_program, refused, silent):
    targets = [refused, "127.0.0.1:abc", "127.0.0.1:0", "no such host"]
    reports = ostrevan.query(targets, timeout=0.3)
    lines = subprocess.run([query_program, "--format", "json", "-t", "300", *targets],
                           capture_output=True, text=True, timeout=10).stdout.splitlines()
    assert [_steady(report_dict(r)) for r in reports] == [_steady(json.loads(l)) for l in lines]


def test_report_from_reads_the_json_output(servers, query_program):
    target = servers.start("--game", "dayz", "--challenge")
    line = subprocess.run([query_program, "--format", "json", "-r", target],
                          capture_output=True, text=True, timeout=10, check=True).stdout
    report = ostrevan.report_from(json.loads(line))
    assert report.rule_list.mods[1].name == "Livonia DLC"
    assert report_dict(report) == json.loads(line)


@pytest.mark.parametrize("call,error", [
    (lambda: ostrevan.query("127.0.0.1:27015"), ValueError),  # one text, not a list
    (lambda: ostrevan.query([b"127.0.0.1:27015"]), TypeError),
    (lambda: ostrevan.query([27015]), TypeError),
    (lambda: ostrevan.info(["127.0.0.1:27015"]), TypeError),
    (lambda: ostrevan.query([], timeout=0), ValueError),
    (lambda: ostrevan.query([], timeout=-1), ValueError),
    (lambda: ostrevan.query([], timeout=float("nan")), ValueError),
    (lambda: ostrevan.query([], timeout=1e12), ValueError),
    (lambda: ostrevan.query([], rate=0), ValueError),
    (lambda: ostrevan.query([], rate=-5), ValueError),
    (lambda: ostrevan.query([], resends=-1), ValueError),
    (lambda: ostrevan.query([], server_budget=0), ValueError),
])
def test_misuse_raises(call, error):
    with pytest.raises(error):
        call()
