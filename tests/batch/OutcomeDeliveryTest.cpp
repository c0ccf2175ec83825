// SPDX-License-Identifier: MIT
// The hand-over of each round's outcomes to the batch's caller.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "batch/OutcomeDelivery.h"

namespace {

TBatchOutcomePtr Outcome(TQueryFailure why) {
    TBatchOutcome outcome;
    outcome.Info = TQueryResult::Failed(why);
    return std::make_shared<const TBatchOutcome>(std::move(outcome));
}

// Each outcome once, in the order its round finished it, at the round's end and not before; the
// round's one hand-over call after its outcomes; nothing for a round that finished none.
TEST(OutcomeDelivery, EachOutcomeOnceInOrderThenOneCallARound) {
    std::vector<std::string> calls;
    std::vector<const TBatchOutcome*> delivered;
    const TQueryBatch::TDone done = [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        calls.push_back(std::to_string(index));
        delivered.push_back(outcome.get());
    };
    const TQueryBatch::TRoundDone roundDone = [&] { calls.emplace_back("round"); };
    TOutcomeDelivery delivery(done, roundDone);

    const TBatchOutcomePtr shared = Outcome(TQueryFailure::Timeout);
    delivery.Add(3, shared);
    delivery.Add(0, Outcome(TQueryFailure::Refused));
    delivery.Add(7, shared);  // a server that follows another shares its outcome
    EXPECT_TRUE(calls.empty()) << "handed over before the round's end";
    EXPECT_EQ(delivery.Delivered(), 0u);

    delivery.Deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"3", "0", "7", "round"}));
    EXPECT_EQ(delivered[0], shared.get());
    EXPECT_EQ(delivered[2], shared.get());
    EXPECT_EQ(delivery.Delivered(), 3u);

    delivery.Deliver();  // a round that finished nothing
    EXPECT_EQ(calls.size(), 4u);

    delivery.Add(1, Outcome(TQueryFailure::Interrupted));
    delivery.Deliver();
    EXPECT_EQ(calls, (std::vector<std::string>{"3", "0", "7", "round", "1", "round"}));
    EXPECT_EQ(delivery.Delivered(), 4u);
}

TEST(OutcomeDelivery, WithoutARoundCallEveryOutcomeStillGoes) {
    std::vector<std::size_t> indices;
    const TQueryBatch::TDone done = [&](std::size_t index, const TBatchOutcomePtr&) {
        indices.push_back(index);
    };
    const TQueryBatch::TRoundDone none;
    TOutcomeDelivery delivery(done, none);
    delivery.Add(2, Outcome(TQueryFailure::Timeout));
    delivery.Add(5, Outcome(TQueryFailure::Timeout));
    delivery.Deliver();
    EXPECT_EQ(indices, (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(delivery.Delivered(), 2u);
}

}  // namespace
