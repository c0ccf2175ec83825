# SPDX-License-Identifier: MIT
"""A server's report as frozen dataclasses, keyed as `ostrevan-query --format json` keys it.

Every attribute is named as its JSON key, nested where the JSON nests (`error`, `mod`, `ship`,
`tags`, `player_list`, `rule_list`), and is None where the JSON leaves the key out: a server that
did not answer has a `target`, an `error` and little else. `report_from` reads one report from
such a mapping, the engine's own or a line of the command line's JSON.
"""
from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any, Mapping, Optional

__all__ = [
    "Report", "Error", "Hint", "Mod", "Ship", "ArmaTags", "LongLat", "PlayerList", "Player", "RuleList",
    "Rule", "BohemiaMod", "Dlc", "Difficulty", "DifficultyFlags", "BlobError", "report_from",
    "report_dict",
]

_frozen = dataclass(frozen=True, slots=True)


@_frozen
class Error:
    """Why a server, or one of its lists, has no answer.

    `code` is stable for scripts (`timeout`, `refused`, `bad_address`, `bad_port`, `truncated`,
    ...); `reason` says which fault a `bad_address` is. The engine words nothing: `message` is
    only in a report read from the command line's JSON, worded in its language.
    """
    code: str
    reason: Optional[str] = None
    message: Optional[str] = None


@_frozen
class Hint:
    """Where a server that did not answer may answer: it was asked at this game's game port."""
    game: str
    game_name: str
    query_port: int


@_frozen
class Mod:
    """The half-life mod fields of an older ('m') reply."""
    link: Optional[str] = None
    download_link: Optional[str] = None
    version: Optional[int] = None
    size: Optional[int] = None
    type: Optional[int] = None
    own_dll: Optional[bool] = None


@_frozen
class Ship:
    """The Ship's three fields of the information reply."""
    mode: Optional[int] = None
    witnesses: Optional[int] = None
    duration: Optional[int] = None


@_frozen
class LongLat:
    longitude: int
    latitude: int


@_frozen
class ArmaTags:
    """Arma 3's game tags read from the keywords; `unread` holds the tags that did not read."""
    battleye: Optional[bool] = None
    required_version: Optional[int] = None
    required_build: Optional[int] = None
    server_state: Optional[int] = None
    difficulty: Optional[int] = None
    equal_mod_required: Optional[bool] = None
    locked: Optional[bool] = None
    verify_signatures: Optional[bool] = None
    dedicated: Optional[bool] = None
    game_type: Optional[str] = None
    language: Optional[int] = None
    long_lat: Optional[LongLat] = None
    platform: Optional[str] = None
    loaded_content_hash: Optional[str] = None
    country: Optional[str] = None
    time_left: Optional[int] = None
    param1: Optional[int] = None
    param2: Optional[int] = None
    allowed_file_patching: Optional[int] = None
    unread: tuple[str, ...] = ()


@_frozen
class Player:
    """One player; `deaths` and `money` are The Ship's."""
    index: int
    name: str
    score: int
    duration_s: float
    deaths: Optional[int] = None
    money: Optional[int] = None


@_frozen
class Rule:
    """One rule as sent; where its bytes are not UTF-8, `name_hex` or `value_hex` holds them."""
    name: str
    value: str
    name_hex: Optional[str] = None
    value_hex: Optional[str] = None


@_frozen
class BohemiaMod:
    """A mod or DLC of Arma 3's or DayZ's binary rules."""
    name: str
    workshop_id: int
    hash: int
    dlc: bool
    name_hex: Optional[str] = None


@_frozen
class Dlc:
    flags: int
    hashes: tuple[int, ...] = ()


@_frozen
class DifficultyFlags:
    advanced_flight_model: bool
    third_person_view: bool
    weapon_crosshair: bool


@_frozen
class Difficulty:
    level: int
    ai_level: int
    flags: DifficultyFlags


@_frozen
class BlobError:
    """Why Bohemia's binary rules did not decode: the error, the field, its byte offset."""
    error: str
    field: str
    offset: int


@_frozen
class PlayerList:
    """The players question: its timing, then the list, or `error` where there is none."""
    ping_ms: Optional[float] = None
    ping_from: Optional[str] = None
    sends: Optional[int] = None
    answered_ms: Optional[float] = None
    error: Optional[Error] = None
    declared_count: Optional[int] = None
    cut_short: Optional[bool] = None
    list: Optional[tuple[Player, ...]] = None


@_frozen
class RuleList:
    """The rules question, as PlayerList; of Arma 3 and DayZ, their binary rules decoded
    (`mods`, `signatures`, `dlc`, `difficulty`) or why not (`blob_error`, `blob_hex`)."""
    ping_ms: Optional[float] = None
    ping_from: Optional[str] = None
    sends: Optional[int] = None
    answered_ms: Optional[float] = None
    error: Optional[Error] = None
    declared_count: Optional[int] = None
    cut_short: Optional[bool] = None
    list: Optional[tuple[Rule, ...]] = None
    mods: Optional[tuple[BohemiaMod, ...]] = None
    signatures: Optional[tuple[str, ...]] = None
    dlc: Optional[Dlc] = None
    difficulty: Optional[Difficulty] = None
    blob_error: Optional[BlobError] = None
    blob_hex: Optional[str] = None


@_frozen
class Report:
    """One server's report. `error` is None when every question asked was answered.

    `target` is the text as given, `address` what it was read as; `ping_ms` and `answered_ms`
    are milliseconds; `players` and `max_players` the counts (Rust's from its keywords past
    255, the reply's bytes then in `players_field` and `max_players_field`); `game` the
    server's own description and `game_name` the game its application id names.
    """
    target: str
    address: Optional[str] = None
    error: Optional[Error] = None
    hint: Optional[tuple[Hint, ...]] = None
    ping_ms: Optional[float] = None
    ping_from: Optional[str] = None
    sends: Optional[int] = None
    answered_ms: Optional[float] = None
    reply_type: Optional[str] = None
    server_address: Optional[str] = None
    protocol: Optional[int] = None
    name: Optional[str] = None
    map: Optional[str] = None
    folder: Optional[str] = None
    game: Optional[str] = None
    app_id: Optional[int] = None
    app_id_field: Optional[int] = None
    game_name: Optional[str] = None
    players: Optional[int] = None
    max_players: Optional[int] = None
    players_field: Optional[int] = None
    max_players_field: Optional[int] = None
    bots: Optional[int] = None
    server_type: Optional[str] = None
    environment: Optional[str] = None
    password: Optional[bool] = None
    is_mod: Optional[bool] = None
    mod: Optional[Mod] = None
    anti_cheat: Optional[bool] = None
    ship: Optional[Ship] = None
    version: Optional[str] = None
    extra_data_flag: Optional[int] = None
    game_port: Optional[int] = None
    steam_id: Optional[int] = None
    relay_port: Optional[int] = None
    relay_name: Optional[str] = None
    keywords: Optional[str] = None
    tags: Optional[ArmaTags] = None
    game_id: Optional[int] = None
    mod_count: Optional[int] = None
    ended_at: Optional[str] = None
    player_list: Optional[PlayerList] = None
    rule_list: Optional[RuleList] = None

    @property
    def ok(self) -> bool:
        """Whether every question asked of the server was answered."""
        return self.error is None


# Reading a mapping: the members that are objects or lists of objects become their classes; an
# unknown key is a TypeError, so that a key the engine gains and this module lacks is found.

def _error(value: Mapping[str, Any]) -> Error:
    return Error(**value)


def _tags(value: Mapping[str, Any]) -> ArmaTags:
    fields = dict(value)
    if "long_lat" in fields:
        fields["long_lat"] = LongLat(**fields["long_lat"])
    fields["unread"] = tuple(fields.get("unread", ()))
    return ArmaTags(**fields)


def _player_list(value: Mapping[str, Any]) -> PlayerList:
    fields = dict(value)
    if "error" in fields:
        fields["error"] = _error(fields["error"])
    if "list" in fields:
        fields["list"] = tuple(Player(**player) for player in fields["list"])
    return PlayerList(**fields)


def _difficulty(value: Mapping[str, Any]) -> Difficulty:
    return Difficulty(value["level"], value["ai_level"], DifficultyFlags(**value["flags"]))


def _rule_list(value: Mapping[str, Any]) -> RuleList:
    fields = dict(value)
    if "error" in fields:
        fields["error"] = _error(fields["error"])
    if "list" in fields:
        fields["list"] = tuple(Rule(**rule) for rule in fields["list"])
    if "mods" in fields:
        fields["mods"] = tuple(BohemiaMod(**mod) for mod in fields["mods"])
    if "signatures" in fields:
        fields["signatures"] = tuple(fields["signatures"])
    if "dlc" in fields:
        fields["dlc"] = Dlc(fields["dlc"]["flags"], tuple(fields["dlc"]["hashes"]))
    if "difficulty" in fields:
        fields["difficulty"] = _difficulty(fields["difficulty"])
    if "blob_error" in fields:
        fields["blob_error"] = BlobError(**fields["blob_error"])
    return RuleList(**fields)


_NESTED = {
    "error": _error,
    "mod": lambda value: Mod(**value),
    "ship": lambda value: Ship(**value),
    "tags": _tags,
    "player_list": _player_list,
    "rule_list": _rule_list,
}


def report_from(values: Mapping[str, Any]) -> Report:
    """The report of a mapping keyed as the JSON output keys it (`json.loads` of one line).
    The command line's `hint` is its sentence, which is left out here: the engine's hints
    are values (Hint)."""
    fields = dict(values)
    if isinstance(fields.get("hint"), str):
        del fields["hint"]
    elif "hint" in fields:
        fields["hint"] = tuple(Hint(**hint) for hint in fields["hint"])
    for key, read in _NESTED.items():
        value = fields.get(key)
        if value is not None:
            fields[key] = read(value)
    return Report(**fields)


def report_dict(report: Report) -> dict[str, Any]:
    """The report as the JSON output writes it: nested mappings, lists, absent keys left out."""
    def plain(value: Any) -> Any:
        if dataclasses.is_dataclass(value):
            return {field.name: plain(getattr(value, field.name))
                    for field in dataclasses.fields(value)
                    if getattr(value, field.name) is not None}
        if isinstance(value, tuple):
            return [plain(item) for item in value]
        return value
    return plain(report)
