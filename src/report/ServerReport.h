// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "batch/QueryBatch.h"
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
};

TServerReport DecodeOutcome(std::string target, std::shared_ptr<const TBatchOutcome> batch);

// Whether every question asked of the server was answered and read to its end.
bool AllAnswered(const TServerReport& report);
