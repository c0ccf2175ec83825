// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "report/ReportFields.h"
#include "report/ServerReport.h"

// A sorted run's reports until the last server is done: each server's sort key and its part of
// the output, already worded, and nothing else of its outcome, so that a sorted list of many
// servers holds little more than what it will print.
class TSortedReports {
public:
    // The report of the list's entry `index`, by `key`, and `worded`, its part of the output.
    void Add(std::size_t index, const TSortKey& key, const TServerReport& report,
             std::string_view worded);
    // Each part in the order of `key` (ties in list order, servers without the field last), then
    // all are forgotten.
    void Take(const TSortKey& key, const std::function<void(std::string_view worded)>& part);

    std::size_t Size() const { return entries_.size(); }

private:
    struct TEntry {
        TFieldValue Key;  // a text key's view is into the blocks
        std::string_view Worded;
        std::uint32_t Index = 0;
    };
    // A copy of `bytes` in the blocks, which never move.
    std::string_view Keep(std::string_view bytes);

    std::vector<TEntry> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockFree_ = 0;  // at the last block's end
    char* blockEnd_ = nullptr;
};
