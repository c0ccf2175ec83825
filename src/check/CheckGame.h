// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "games/GameTable.h"
#include "query/ServerInfo.h"

// What the plugin says of games, from the table of games: the list `--game list` prints, the
// hint for a port that is a game's game port rather than its query port, and which game answered.

// The table as `--game list` prints it: a header, then one line a game in the table's order
// (short name, name, game port, query port), in aligned columns.
std::string GameListText();

// Where a server that did not answer on `port` answers its queries, in a few words for the
// status line: "2456 is Valheim's game port; its queries are answered on 2457". Empty when the
// port is some game's query port or no game's game port. Where several games use the port, each
// is named ("...; their queries are answered on 27016 for DayZ and 2303 for Arma 3"), unless
// `chosen` (--game) is one of them: then it alone.
std::string QueryPortHintText(std::uint16_t port, const TGame* chosen);

// The game whose server answered: the one that the reply's application id is a row of. Where
// that id is no game's and `chosen` is given, `chosen` when the reply's 16-bit id field is the
// low half of one of its ids (a server whose id outgrows the field and whose extra data carries
// no game id); `info.AppId` then becomes that whole id, so that what is read by the id (the
// tagged player counts) is read as that game's. None otherwise.
const TGame* AnsweringGame(TServerInfo& info, const TGame* chosen);
