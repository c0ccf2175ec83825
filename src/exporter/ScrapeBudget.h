// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "batch/QueryBatch.h"

// "1", "0.5", "2.25": a number of seconds as the scrape header gives it (ReadDuration); none for
// anything else or for more than an hour.
std::optional<std::chrono::milliseconds> ParseSecondsText(std::string_view text);

// The time a scrape allows: `timeout` (--timeout), or the scraper's own time-out (its header,
// read by ParseSecondsText) less `offset` (--timeout-offset) when that is shorter; at least 1 ms,
// so that a scraper that leaves no time still gets an answer, every server as timed out.
std::chrono::milliseconds ScrapeBudget(std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds offset,
                                       std::optional<std::chrono::milliseconds> scraper);

// The batch options of questions bounded by `budget`: all of a server's questions together,
// with their re-sends inside it; `stop` ends them at once.
TBatchOptions BatchOptionsWithin(std::chrono::milliseconds budget, int retries, bool players,
                                 const std::atomic<bool>* stop);
