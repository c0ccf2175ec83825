// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "batch/QueryBatch.h"

// The outcomes a round of the batch finished, handed to the caller at the round's end: each to
// `done` in the order it finished, then `roundDone` once, so that a caller that passes them to
// another thread (the command line's writer) takes one lock and wakes it at most once a round.
// What `done` does must be cheap: it runs on the network loop, and a reader that is slow holds
// only the thread it hands over to.
class TOutcomeDelivery {
public:
    TOutcomeDelivery(const TQueryBatch::TDone& done, const TQueryBatch::TRoundDone& roundDone)
        : done_(done), roundDone_(roundDone) {}

    // Target `index` finished; delivered at the round's end.
    void Add(std::uint32_t index, TBatchOutcomePtr outcome) {
        finished_.emplace_back(index, std::move(outcome));
    }
    // The round's end: what finished since the last call, if anything.
    void Deliver();
    // How many outcomes went to `done`.
    std::size_t Delivered() const { return delivered_; }

private:
    const TQueryBatch::TDone& done_;
    const TQueryBatch::TRoundDone& roundDone_;
    std::vector<std::pair<std::uint32_t, TBatchOutcomePtr>> finished_;  // since the last Deliver()
    std::size_t delivered_ = 0;
};
