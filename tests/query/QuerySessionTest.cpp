// SPDX-License-Identifier: MIT
// One question as a state machine, on a clock of the test's own: when its time starts and ends,
// when it sends again, which ping an answer gets, and what a server can make it do.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QuerySession.h"
#include "ReplyWriter.h"
#include "SplitWriter.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const TQueryClock::time_point t0 = TQueryClock::time_point{} + hours(1);

const std::string kChallenge("\xFF\xFF\xFF\xFF\x41\x01\x02\x03\x04", 9);

std::string Reply() {
    return MakeOldReply({});
}

struct TPingCase {
    const char* Name;
    TQueryOptions Options;
    // Drives the session from its first send at t0 and returns when the answer came.
    std::function<void(TQuerySession&)> Drive;
    std::optional<milliseconds> Ping;
    unsigned Sends;
};

void PrintTo(const TPingCase& row, std::ostream* out) {
    *out << row.Name;
}

const TPingCase kPingCases[] = {
    {"one send, timed from it to the arrival",
     {1000, 0},
     [](TQuerySession& session) { session.Receive(Reply(), t0 + 5ms); },
     5ms,
     1},
    {"read long after it came: timed by its arrival",
     {1000, 0},
     [](TQuerySession& session) { session.Receive(Reply(), t0 + 999ms); },
     999ms,
     1},
    {"after a challenge, timed from the new request",
     {1000, 0},
     [](TQuerySession& session) {
         EXPECT_TRUE(session.Receive(kChallenge, t0 + 2ms));
         session.Sent(t0 + 3ms);
         session.Receive(Reply(), t0 + 10ms);
     },
     7ms,
     1},
    {"after a re-send, no ping: either send may be the answered one",
     {300, 2},
     [](TQuerySession& session) {
         EXPECT_TRUE(session.Tick(t0 + 100ms));
         session.Sent(t0 + 100ms);
         session.Receive(Reply(), t0 + 130ms);
     },
     std::nullopt,
     2},
    {"a re-sent challenged request has no ping either",
     {300, 2},
     [](TQuerySession& session) {
         EXPECT_TRUE(session.Receive(kChallenge, t0 + 2ms));
         session.Sent(t0 + 2ms);
         EXPECT_TRUE(session.Tick(t0 + 100ms));
         session.Sent(t0 + 100ms);
         session.Receive(Reply(), t0 + 101ms);
     },
     std::nullopt,
     2},
};

class SessionPing : public testing::TestWithParam<TPingCase> {};

TEST_P(SessionPing, FollowsKarnsRule) {
    TQuerySession session(TQueryKind::Info, GetParam().Options);
    session.Sent(t0);
    GetParam().Drive(session);
    ASSERT_TRUE(session.Done());
    const TQueryResult result = session.TakeResult();
    ASSERT_TRUE(result.IsAnswered());
    EXPECT_EQ(result.Ping(), GetParam().Ping);
    EXPECT_EQ(result.Sends(), GetParam().Sends);
}

INSTANTIATE_TEST_SUITE_P(Answers, SessionPing, testing::ValuesIn(kPingCases),
                         [](const testing::TestParamInfo<TPingCase>& param) {
                             std::string name = param.param.Name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(QuerySession, ItsClockStartsAtItsFirstSend) {
    TQuerySession session(TQueryKind::Players, {250, 0});
    // Waiting to be sent, however long, it cannot expire.
    EXPECT_EQ(session.NextEvent(), TQueryClock::time_point::max());
    EXPECT_FALSE(session.Tick(t0 + hours(5)));
    EXPECT_FALSE(session.Done());

    session.Sent(t0);
    EXPECT_EQ(session.Deadline(), t0 + 250ms);
    EXPECT_FALSE(session.Tick(t0 + 249ms));
    EXPECT_FALSE(session.Done());
    EXPECT_FALSE(session.Tick(t0 + 250ms));
    ASSERT_TRUE(session.Done());
    EXPECT_EQ(session.TakeResult().Failure(), TQueryFailure::Timeout);
}

TEST(QuerySession, ReSendsAreSpreadEvenlyInsideTheBound) {
    TQuerySession session(TQueryKind::Info, {900, 2});
    session.Sent(t0);
    std::vector<milliseconds> events;
    while (!session.Done()) {
        const auto at = session.NextEvent();
        events.push_back(duration_cast<milliseconds>(at - t0));
        if (session.Tick(at)) {
            session.Sent(at);
        }
    }
    EXPECT_EQ(events, (std::vector<milliseconds>{300ms, 600ms, 900ms}));
    EXPECT_EQ(session.TakeResult().Failure(), TQueryFailure::Timeout);
}

TEST(QuerySession, ACapEndsItEarlierButNeverLater) {
    TQuerySession capped(TQueryKind::Info, {1000, 1});
    capped.CapDeadline(t0 + 400ms);
    capped.Sent(t0);
    EXPECT_EQ(capped.Deadline(), t0 + 400ms);
    // The re-send at half the question's own time falls past the cap: none is made.
    EXPECT_EQ(capped.NextEvent(), t0 + 400ms);

    TQuerySession loose(TQueryKind::Info, {1000, 0});
    loose.Sent(t0);
    loose.CapDeadline(t0 + 5000ms);
    EXPECT_EQ(loose.Deadline(), t0 + 1000ms);
}

TEST(QuerySession, AReplyThatArrivedAfterTheDeadlineDoesNotCount) {
    TQuerySession session(TQueryKind::Info, {100, 0});
    session.Sent(t0);
    EXPECT_FALSE(session.Receive(Reply(), t0 + 101ms));
    EXPECT_FALSE(session.Done());
    EXPECT_TRUE(session.Receive(kChallenge, t0 + 100ms));  // at the deadline: still in time
}

TEST(QuerySession, CompressionBombsBuyOnlyAFewDecompressions) {
    TQuerySession session(TQueryKind::Info, {1000, 0});
    session.Sent(t0);
    for (int i = 0; i < kMaxDecompressions; ++i) {
        session.Receive(CompressionBomb(static_cast<std::uint32_t>(i)), t0 + 1ms);
    }
    // Past the budget even a sound compressed answer is dropped unread.
    session.Receive(CompressedSource(Reply(), 99), t0 + 2ms);
    EXPECT_FALSE(session.Done());

    TQuerySession fresh(TQueryKind::Info, {1000, 0});
    fresh.Sent(t0);
    fresh.Receive(CompressedSource(Reply(), 99), t0 + 2ms);
    ASSERT_TRUE(fresh.Done());
    EXPECT_EQ(fresh.TakeResult().Reply(), Reply());
}

TEST(QuerySession, ASplitAnswerDroppedForTheBudgetEndsAsIncomplete) {
    TSplitBudget budget;
    TQuerySession session(TQueryKind::Info, {100, 0}, &budget);
    session.Sent(t0);
    const std::vector<std::string> fragments = SplitSource(Reply(), 3, 7);
    session.Receive(fragments[0], t0 + 1ms);
    EXPECT_GT(budget.Held, 0u);
    EXPECT_EQ(budget.Held, session.SplitBytesHeld());
    session.DropOldestSplit();
    EXPECT_EQ(budget.Held, 0u);
    // Its late fragments are not a new answer.
    session.Receive(fragments[1], t0 + 2ms);
    EXPECT_EQ(budget.Held, 0u);
    session.Tick(t0 + 100ms);
    ASSERT_TRUE(session.Done());
    EXPECT_EQ(session.TakeResult().Failure(), TQueryFailure::SplitIncomplete);
}

}  // namespace
