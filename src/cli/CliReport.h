// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CliOptions.h"
#include "PlayerList.h"
#include "QueryBatch.h"
#include "ServerInfo.h"

// The command line's Russian text report of one server: the window's seven lines, then what the
// window does not show. Everything here is UTF-8.

// One server's outcome, decoded once for whichever form prints it.
struct TServerOutcome {
    std::string Given;  // the address text as given
    TBatchOutcome Batch;
    std::optional<TServerInfo> Info;        // when the information query answered
    std::optional<TPlayerList> PlayerList;  // when the players query answered with a player list
    std::optional<TRuleList> RuleList;      // likewise for rules
};

TServerOutcome DecodeOutcome(std::string given, TBatchOutcome&& batch);

// Whether every question asked of the server was answered (and read).
bool AllAnswered(const TServerOutcome& outcome, const TCliOptions& options);

// Why a question went unanswered, in plain words; `options` gives the time and the retries.
std::string FailureText(TQueryFailure failure, const TCliOptions& options);
inline constexpr std::string_view kUnreadableReplyText = "ответ сервера не удалось разобрать";
// The port text was not a port: the message of the error the window would show.
std::string BadPortText(std::string_view message);

// Text that came from outside (an address as given, a message that quotes it) made safe to
// print: valid UTF-8 with no control characters, and cut after `maxBytes` with "...".
std::string ShownText(std::string_view bytes, std::size_t maxBytes = 96);

// The report's lines, each ending in "\n" (no blank line after the last).
std::string TextReport(const TServerOutcome& outcome, const TCliOptions& options);
