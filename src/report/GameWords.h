// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "games/BohemiaRules.h"
#include "games/GameTable.h"

// The words of what is game-specific, as every front end shows it: the stable names of why
// Bohemia's binary rules were not decoded (for JSON and scripts) and their Russian wording, and
// the query-port hint of a server that did not answer, in Russian and in English.

// "chunk_missing", "chunk_duplicate", "chunk_counts_differ", "bad_escape", "field_cut",
// "length_past_end", "id_too_long". Never changed.
std::string_view BlobErrorCode(TBlobError error);
// The field's key: "chunks", "version", ..., "mod_name", "signature". Never changed.
std::string_view BlobFieldKey(TBlobField field);
// Why, in Russian: "длина поля «имя мода» выходит за конец данных (смещение 37)".
std::string BlobFailureText(const TBlobFailure& failure);

// "2456 — игровой порт Valheim; на запросы он отвечает на порту 2457"; for a port that several
// games use, each game with its query port. Empty when there are no hints.
std::string PortHintText(std::uint16_t port, std::span<const TQueryPortHint> hints);
// The same in English, for JSON's "hint": "2456 is Valheim's game port; its queries are answered
// on 2457".
std::string PortHintEnglish(std::uint16_t port, std::span<const TQueryPortHint> hints);
// One game's sentence of it, as every English front end words it: "2456 is Valheim's game port;
// its queries are answered on 2457".
std::string GamePortHintEnglish(std::uint16_t port, const TQueryPortHint& hint);
