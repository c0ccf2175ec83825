// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The replies of a few games whose servers bend the protocol, built to those games' public
// descriptions, so that the sample server can answer as one of them and the tests can hold the
// decoders to the same bytes. Built from the outside, as a server writes them: the binary rules
// of Bohemia's games are written here, never read.

enum class TStandInGame { Arma3, DayZ, Rust, Ship, Valheim, Conan };

struct TStandInGameName {
    std::string_view Name;         // as `--game` takes it: "arma3"
    std::string_view DisplayName;  // "Arma 3"
    TStandInGame Game;
};

// Every game the stand-in can answer as, in the order a help lists them.
std::span<const TStandInGameName> StandInGames();
// The game of a name (exact, lower case); none for another.
std::optional<TStandInGame> StandInGameByName(std::string_view name);
std::string_view StandInGameDisplayName(TStandInGame game);

// One mod of a Bohemia blob, as the server sends it.
struct TStandInMod {
    std::string Name;
    std::uint64_t WorkshopId = 0;
    std::uint8_t IdLength = 4;  // the id's bytes (least significant first)
    bool IsDlc = false;
    std::uint32_t Hash = 0;
};

// What a Bohemia blob (Arma 3's or DayZ's) holds, before it is written.
struct TStandInBlob {
    std::uint8_t Version = 0;
    std::uint8_t Overflow = 0;
    std::uint16_t DlcFlags = 0;
    std::vector<std::uint32_t> DlcHashes;     // one for each flag bit set, lowest bit first
    std::optional<std::uint16_t> Difficulty;  // Arma 3 only
    std::vector<TStandInMod> Mods;
    std::vector<std::string> Signatures;
};

// The blob each of Bohemia's games is sent with (Arma 3 and DayZ; none for the others).
std::optional<TStandInBlob> StandInBlob(TStandInGame game);

// The blob's bytes, unescaped, field by field as Bohemia's "Arma 3: ServerBrowserProtocol3"
// lays them out.
std::string WriteBohemiaBlob(const TStandInBlob& blob);
// Bohemia's escapes, which keep 00 and FF out of the rules' values: 01 -> 01 01, 00 -> 01 02,
// FF -> 01 03.
std::string EscapeBohemiaBlob(std::string_view blob);
// The escaped blob as chunk rules: each key two bytes, the chunk's number and the chunks' count
// (both from 1), each value at most `chunkSize` bytes (2 where it is 1), an escape never cut in
// two. The count must fit its byte: at most 255 chunks.
std::vector<std::pair<std::string, std::string>> BohemiaChunkRules(std::string_view escaped,
                                                                   std::size_t chunkSize);

// A game's three replies, as its server sends them.
struct TGameReplies {
    std::string Info;     // 'I'
    std::string Players;  // 'D'
    std::string Rules;    // 'E'
};
TGameReplies MakeGameReplies(TStandInGame game);
