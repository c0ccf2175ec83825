// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "CliReport.h"

// The command line's JSON Lines form: one object per server, its keys stable English names in
// snake_case (the manual page lists them). Absent fields are left out; text is valid UTF-8.

// A stable name for each failure cause, for scripts.
std::string_view FailureCode(TQueryFailure failure);
inline constexpr std::string_view kBadPortCode = "bad_port";
inline constexpr std::string_view kBadReplyCode = "bad_reply";

// The server's object on one line, ending in "\n".
std::string JsonReport(const TServerOutcome& outcome, const TCliOptions& options);
// The same line, added to the end of `out`.
void AppendJsonReport(std::string& out, const TServerOutcome& outcome, const TCliOptions& options);
