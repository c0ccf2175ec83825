// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The games the programs know by name: their Steam application ids, a short name for the command
// line, a display name, and where their servers answer queries. One table; each front end words
// what it finds.

// An application id and whose it is: the game's own id is what its servers' information replies
// carry; a dedicated server's id is its tool's, which some server builds report instead.
enum class TAppIdKind { Game, DedicatedServer };

struct TAppId {
    std::uint32_t Id = 0;
    TAppIdKind Kind = TAppIdKind::Game;
};

// How a game's query port follows from its game port, by default.
enum class TQueryPortRule {
    SamePort,         // queries are answered on the game port
    GamePortPlusOne,  // on the game port + 1
    Fixed,            // on a port of its own whatever the game port (QueryPort)
};

struct TGame {
    std::string_view ShortName;    // `--game NAME`: lower case, no blanks
    std::string_view DisplayName;  // the game's own spelling
    std::span<const TAppId> AppIds;
    std::uint16_t GamePort = 0;  // the default port players join
    TQueryPortRule QueryRule = TQueryPortRule::SamePort;
    std::uint16_t QueryPort = 0;  // the default port queries are answered on
};

// Every row, in the table's order.
std::span<const TGame> Games();

// The game whose row holds `appId` (an information reply's id, or a dedicated server's); none
// when no row does.
const TGame* GameByAppId(std::uint32_t appId);
// The game of a short name, in any case; none when no row has it.
const TGame* GameByShortName(std::string_view name);

// Where a server that did not answer on `port` may answer instead: for each game whose default
// game port `port` is and whose queries go to another port, that game and its query port. Empty
// when `port` is some game's default query port (the server should have answered there), or no
// game's game port.
struct TQueryPortHint {
    const TGame* Game = nullptr;
    std::uint16_t QueryPort = 0;
};
std::vector<TQueryPortHint> QueryPortHints(std::uint16_t port);
