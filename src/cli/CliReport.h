// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "cli/CliOptions.h"
#include "report/OutcomeError.h"
#include "report/ServerReport.h"

// The command line's Russian text report of one server: the window's seven lines, then every
// other field of the field table, then the lists. Everything here is UTF-8.

// The time and retries of each question, as the batch is given them.
TQueryOptions QueryOptionsOf(const TCliOptions& options);

// Whether the error is about the target's text itself, so that its message names the list
// file's line it was read from (the report's Origin).
bool IsAboutTheLine(TOutcomeError error);

// The message of an error of `report`: the error's own, with what the report knows beside it
// (the port text, the field the reply ended before, the list file's line).
std::string ErrorText(const TServerReport& report, TOutcomeError error,
                      const TQueryOptions& options);

// The report's lines, each ending in "\n" (no blank line after the last).
void AppendTextReport(std::string& out, const TServerReport& report, const TCliOptions& options);
