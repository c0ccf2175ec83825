// SPDX-License-Identifier: MIT
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "batch/QueryBatch.h"

// What a server needs only while it is asked; freed when it finishes.
struct TBatchAsking {
    // The question on its way; none while it waits in the send queue for its first send, so
    // that a question's clock starts only when it leaves.
    std::optional<TQuerySession> Session;
    TBatchOutcome Outcome;
    // All of this server's questions end by then (TBatchOptions::ServerBudgetMs).
    TQueryClock::time_point BudgetEnd = TQueryClock::time_point::max();
};

// The askings of the servers asked at the moment, in slots that a server's record names by
// number: the servers not asked (waiting, done) cost no pointer each. A freed slot's state is
// made anew where it lies, for the next server to take: a batch makes no more of them than it
// asks servers at once.
class TAskingSlots {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    TBatchAsking* Of(std::uint32_t slot) const {
        return slot == kNone ? nullptr : slots_[slot].get();
    }
    // A fresh slot; with `trace`, its outcome keeps a trace log.
    std::uint32_t Take(bool trace);
    void Give(std::uint32_t slot);

private:
    std::vector<std::unique_ptr<TBatchAsking>> slots_;
    std::vector<std::uint32_t> free_;
};
