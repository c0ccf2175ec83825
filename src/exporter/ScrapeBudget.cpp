// SPDX-License-Identifier: MIT
#include "exporter/ScrapeBudget.h"

#include <algorithm>

#include "options/NumberText.h"

// Turns the time limits of a scrape into the options of a batch: the header's seconds are read,
// cut down to a budget, and the budget bounds the questions.
std::optional<std::chrono::milliseconds> ParseSecondsText(std::string_view text) {
    return ReadDuration(text, TBareUnit::Seconds, std::chrono::milliseconds(0),
                        std::chrono::seconds(3600));
}

std::chrono::milliseconds ScrapeBudget(std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds offset,
                                       std::optional<std::chrono::milliseconds> scraper) {
    std::chrono::milliseconds budget = timeout;
    if (scraper) {
        // With a timeout of 5000, an offset of 500 and a scraper's 3000 the budget is 2500; a
        // scraper's 400 gives -100, which is raised to 1.
        budget = std::min(budget, *scraper - offset);
    }
    return std::max(budget, std::chrono::milliseconds(1));
}

TBatchOptions BatchOptionsWithin(std::chrono::milliseconds budget, int retries, bool players,
                                 const std::atomic<bool>* stop) {
    TBatchOptions options;
    options.Query.TimeoutMs = static_cast<int>(budget.count());
    options.Query.Retries = retries;
    // The same budget bounds one wait and the whole server, so retries cannot lengthen it.
    options.ServerBudgetMs = static_cast<int>(budget.count());
    options.Players = players;
    options.StopFlag = stop;
    return options;
}
