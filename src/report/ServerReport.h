// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/QueryBatch.h"
#include "games/ArmaTags.h"
#include "games/BohemiaRules.h"
#include "games/GameTable.h"
#include "query/PlayerList.h"
#include "query/ServerInfo.h"
#include "report/OutcomeError.h"

// One server's outcome, decoded once for whichever form prints it.
struct TServerReport {
    std::string Target;  // the address as given, without the blanks around it
    std::string Origin;  // where the target was read ("servers.txt, строка 3"), or empty
    std::shared_ptr<const TBatchOutcome> Batch;
    std::string AddressText;                // Batch->AddressText(), worded once
    std::optional<TServerInfo> Info;        // when the information question was answered
    std::optional<TPlayerList> PlayerList;  // when the players question answered with a list
    std::optional<TRuleList> RuleList;      // likewise for rules
    std::optional<TOutcomeError> Error;     // of the information question

    // The game of the reply's application id, by the game table; none where the table does not
    // know the id.
    const TGame* Game = nullptr;
    // Bohemia's binary rules, when the rules were read and the game is one of Bohemia's (by the
    // application id, or as the caller named it) and sent its chunks.
    std::optional<TBohemiaRules> Bohemia;
    // Arma 3's game tags, read from the keywords of an Arma 3 server.
    std::optional<TArmaTags> ArmaTags;
    // Where a server that did not answer (time-out, refused port) may answer instead: the games
    // whose game port it was asked at (QueryPortHints). Empty for every other outcome.
    std::vector<TQueryPortHint> PortHints;
};

// `game` is the game the caller says the server runs (the command line's --game), or null: its
// decoding then holds where the reply's own application id does not call for one.
TServerReport DecodeOutcome(std::string target, std::shared_ptr<const TBatchOutcome> batch,
                            const TGame* game = nullptr);

// Whether every question asked of the server was answered and read to its end.
bool AllAnswered(const TServerReport& report);
