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

#include "query/QuerySession.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Plays the network and the clock for TQuerySession: each time point and datagram is handed in, so
// no socket or waiting is involved. Sent records a send. After it, Tick handles what NextEvent
// announces and Receive takes what arrived. When either returns true, the caller has to send
// Request from SendPort and report that with Sent. Once Done holds, TakeResult gives the answer or
// the failure. The ping rows run this loop from a table, and the later tests drive it by hand
// around deadlines, repeated challenges and the decompression and split limits.
const TQueryClock::time_point t0 = TQueryClock::time_point{} + hours(1);

// Four 0xFF bytes, the type byte 0x41 and the challenge value 01 02 03 04. ChallengeOf must be
// given another value wherever a row needs a challenge the session has not answered yet.
const std::string kChallenge("\xFF\xFF\xFF\xFF\x41\x01\x02\x03\x04", 9);

std::string Reply() {
    return MakeOldReply({});
}

// One thing that happens to a question: a send (from the port the session names), a re-send
// falling due, or a datagram arriving on a port.
struct TStep {
    // Resend and Send are separate steps because Tick only says that a re-send is due. A Send step
    // at the same time has to follow it to record the send.
    enum TWhat { Send, Resend, Arrive } What;
    // Counted from t0, not from the step before.
    int AtMs;
    int Port = 0;               // the port a send must leave from, or that a datagram came to
    std::string Datagram = {};  // for Arrive
};

TStep SendAt(int ms, int port) {
    return {TStep::Send, ms, port};
}
TStep ResendAt(int ms) {
    return {TStep::Resend, ms};
}
TStep ArriveAt(int ms, int port, std::string datagram) {
    return {TStep::Arrive, ms, port, std::move(datagram)};
}

// The length 5 covers the header and the type byte; the given byte is then repeated to fill the
// four-byte value, so '\x07' gives 07 07 07 07.
std::string ChallengeOf(char value) {
    return std::string("\xFF\xFF\xFF\xFF\x41", 5) + std::string(4, value);
}

// Options and Steps are the input; the last four fields are what TakeResult must report.
struct TPingCase {
    const char* Name;
    TQueryOptions Options;
    std::vector<TStep> Steps;  // from the first send at 0 on
    // Empty when the arrival cannot be tied to one send, which is not the same as a ping of zero.
    std::optional<milliseconds> Ping;
    TPingSource From;
    // Counts the sends of the request that was answered, so it starts again with a new challenge:
    // sends at 0, 333 and 340 ms with a new challenge at 340 give 1.
    unsigned Sends;
    // Runs from the very first send, challenges included: the row with a challenge at 2 ms and a
    // reply at 10 ms has 10 here but a ping of 7.
    milliseconds AnsweredAfter;
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of its
// raw bytes.
void PrintTo(const TPingCase& row, std::ostream* out) {
    *out << row.Name;
}

// Three sends of a second's question, each from a port of its own: at 0, 333 and 666 ms.
constexpr TQueryOptions kThreePorts{1000, 2, 3};

// Re-send times are the time allowed divided by the number of sends: 300 ms with two re-sends
// gives 100, and 1000 ms gives 333 and 666. If the answered request left the reply's port once,
// the ping is arrival minus that send. If it left that port twice, the challenge's round trip
// stands in, or there is no ping when no challenge came.
const TPingCase kPingCases[] = {
    {"one send, timed from it to the arrival",
     {1000, 0},
     {SendAt(0, 0), ArriveAt(5, 0, Reply())},
     5ms,
     TPingSource::Answer,
     1,
     5ms},
    {"read long after it came: timed by its arrival",
     {1000, 0},
     {SendAt(0, 0), ArriveAt(999, 0, Reply())},
     999ms,
     TPingSource::Answer,
     1,
     999ms},
    {"after a challenge, timed from the new request",
     {1000, 0},
     {SendAt(0, 0), ArriveAt(2, 0, kChallenge), SendAt(3, 0), ArriveAt(10, 0, Reply())},
     7ms,
     TPingSource::Answer,
     1,
     10ms},
    {"one port re-sent: either send may be the answered one, so no ping",
     {300, 2},
     {SendAt(0, 0), ResendAt(100), SendAt(100, 0), ArriveAt(130, 0, Reply())},
     std::nullopt,
     TPingSource::Unplaced,
     2,
     130ms},
    {"a server 700 ms away, after two re-sends: the first send's port names it",
     kThreePorts,
     {SendAt(0, 0), ResendAt(333), SendAt(333, 1), ResendAt(666), SendAt(666, 2),
      ArriveAt(700, 0, Reply())},
     700ms,
     TPingSource::Answer,
     3,
     700ms},
    {"the first request lost: the re-send's round trip",
     kThreePorts,
     {SendAt(0, 0), ResendAt(333), SendAt(333, 1), ArriveAt(343, 1, Reply())},
     10ms,
     TPingSource::Answer,
     2,
     343ms},
    {"the first send's reply, come after the re-send left: its own round trip",
     kThreePorts,
     {SendAt(0, 0), ResendAt(333), SendAt(333, 1), ArriveAt(350, 0, Reply()),
      ArriveAt(360, 1, Reply())},
     350ms,
     TPingSource::Answer,
     2,
     350ms},
    {"every datagram twice",
     kThreePorts,
     {SendAt(0, 0), ArriveAt(10, 0, kChallenge), SendAt(10, 0), ArriveAt(11, 0, kChallenge),
      ArriveAt(20, 0, Reply()), ArriveAt(21, 0, Reply())},
     10ms,
     TPingSource::Answer,
     1,
     20ms},
    {"a challenge and its reply 400 ms each: the re-sent challenged request takes the "
     "challenge's round trip",
     kThreePorts,
     {SendAt(0, 0), ResendAt(333), SendAt(333, 1), ArriveAt(400, 0, kChallenge), SendAt(400, 0),
      ResendAt(666), SendAt(666, 0), ArriveAt(733, 1, kChallenge), ArriveAt(800, 0, Reply())},
     400ms,
     TPingSource::Challenge,
     2,
     800ms},
    {"a challenged request re-sent from its port: the challenge's round trip",
     kThreePorts,
     {SendAt(0, 0), ArriveAt(50, 0, kChallenge), SendAt(50, 0), ResendAt(333), SendAt(333, 0),
      ArriveAt(383, 0, Reply())},
     50ms,
     TPingSource::Challenge,
     2,
     383ms},
    {"a new challenge on the re-send's port moves the request there",
     kThreePorts,
     {SendAt(0, 0), ResendAt(333), SendAt(333, 1), ArriveAt(340, 1, ChallengeOf('\x07')),
      SendAt(340, 1), ArriveAt(347, 1, Reply())},
     7ms,
     TPingSource::Answer,
     1,
     347ms},
    {"datagrams on a port the question never sent from are not its own",
     kThreePorts,
     {SendAt(0, 0), ArriveAt(5, 2, Reply()), ArriveAt(6, 1, kChallenge), ArriveAt(9, 0, Reply())},
     9ms,
     TPingSource::Answer,
     1,
     9ms},
};

class SessionPing : public testing::TestWithParam<TPingCase> {};

TEST_P(SessionPing, IsTheRoundTripOfAnExchangeWhoseSendIsKnown) {
    TQuerySession session(TQueryKind::Info, GetParam().Options);
    for (const TStep& step : GetParam().Steps) {
        // A datagram may come after the end (a late copy): it changes nothing.
        ASSERT_TRUE(!session.Done() || step.What == TStep::Arrive)
            << "ended before the step at " << step.AtMs << " ms";
        const auto at = t0 + milliseconds(step.AtMs);
        switch (step.What) {
            case TStep::Send:
                // Asked before Sent, since the port in question is that of the send about to be
                // made.
                EXPECT_EQ(session.SendPort(), step.Port) << "the send at " << step.AtMs << " ms";
                session.Sent(at);
                break;
            case TStep::Resend:
                // Read before Tick, which uses up the event.
                EXPECT_EQ(session.NextEvent(), at);
                EXPECT_TRUE(session.Tick(at)) << "no re-send due at " << step.AtMs << " ms";
                break;
            case TStep::Arrive:
                // The return value is not checked here; a wrong reaction shows in the following
                // steps or in the result.
                session.Receive(step.Datagram, at, step.Port);
                break;
        }
    }
    ASSERT_TRUE(session.Done());
    const TQueryResult result = session.TakeResult();
    ASSERT_TRUE(result.IsAnswered());
    EXPECT_EQ(result.Ping(), GetParam().Ping);
    EXPECT_EQ(result.PingFrom(), GetParam().From);
    EXPECT_EQ(result.Sends(), GetParam().Sends);
    EXPECT_EQ(result.AnsweredAfter(), GetParam().AnsweredAfter);
}

INSTANTIATE_TEST_SUITE_P(Answers, SessionPing, testing::ValuesIn(kPingCases),
                         [](const testing::TestParamInfo<TPingCase>& param) {
                             std::string name = param.param.Name;
                             for (char& c : name) {
                                 // GoogleTest allows only letters, digits and underscores in these
                                 // names, and they must be unique, so two rows may not differ in
                                 // punctuation alone. The cast matters because isalnum is
                                 // undefined for negative char values.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(QuerySession, ACopyOfTheAnsweredChallengeChangesNothing) {
    TQuerySession session(TQueryKind::Players, kThreePorts);
    session.Sent(t0);
    ASSERT_TRUE(session.Tick(t0 + 333ms));
    session.Sent(t0 + 333ms);
    ASSERT_TRUE(session.Receive(kChallenge, t0 + 400ms, 0));
    // A copy of its own, so that a later change inside the session cannot alter both sides of the
    // comparison.
    const std::string challenged(session.Request());
    session.Sent(t0 + 400ms);
    // The same challenge again, answering the re-send: no new request, no new port, no count.
    for (int copy = 0; copy < 2 * kMaxChallenges; ++copy) {
        EXPECT_FALSE(session.Receive(kChallenge, t0 + 733ms, 1));
    }
    EXPECT_FALSE(session.Done());
    EXPECT_EQ(session.Request(), challenged);
    // The copies came on port 1, yet the request stays on port 0, where the challenge was first
    // answered.
    EXPECT_EQ(session.SendPort(), 0);
}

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
    // Tick returns false here too, because true means only that a re-send is due. A caller has to
    // ask Done to learn that the time is up.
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
        // With 900 ms and two re-sends the step is 900 / 3 = 300 ms. The third event is the
        // deadline, where Tick returns false and ends the loop.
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
    // The cap is a point in time rather than a duration, and it is kept even though the question's
    // own clock has not started.
    capped.CapDeadline(t0 + 400ms);
    capped.Sent(t0);
    EXPECT_EQ(capped.Deadline(), t0 + 400ms);
    // The re-send at half the question's own time falls past the cap: none is made.
    EXPECT_EQ(capped.NextEvent(), t0 + 400ms);

    TQuerySession loose(TQueryKind::Info, {1000, 0});
    loose.Sent(t0);
    // Set after the send this time: the earlier of the two ends wins, 1000 ms against 5000.
    loose.CapDeadline(t0 + 5000ms);
    EXPECT_EQ(loose.Deadline(), t0 + 1000ms);
}

TEST(QuerySession, AReplyThatArrivedAfterTheDeadlineDoesNotCount) {
    TQuerySession session(TQueryKind::Info, {100, 0});
    session.Sent(t0);
    // A late reply is refused but does not end the question; that is left to Tick.
    EXPECT_FALSE(session.Receive(Reply(), t0 + 101ms));
    EXPECT_FALSE(session.Done());
    // Tick at this same instant would end the question, so a datagram that arrived exactly at the
    // deadline has to be handed in before Tick is called.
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

    // The same compressed answer is accepted by a session that has spent nothing, so the refusal
    // above came from the budget, which one session does not share with another.
    TQuerySession fresh(TQueryKind::Info, {1000, 0});
    fresh.Sent(t0);
    fresh.Receive(CompressedSource(Reply(), 99), t0 + 2ms);
    ASSERT_TRUE(fresh.Done());
    EXPECT_EQ(fresh.TakeResult().Reply(), Reply());
}

TEST(QuerySession, ASplitAnswerDroppedForTheBudgetEndsAsIncomplete) {
    // Declared before the session, which is given its address, so that it is destroyed after it.
    TSplitBudget budget;
    TQuerySession session(TQueryKind::Info, {100, 0}, &budget);
    session.Sent(t0);
    const std::vector<std::string> fragments = SplitSource(Reply(), 3, 7);
    session.Receive(fragments[0], t0 + 1ms);
    EXPECT_GT(budget.Held, 0u);
    // With one session on the budget, the total held and the session's own share must agree.
    EXPECT_EQ(budget.Held, session.SplitBytesHeld());
    session.DropOldestSplit();
    EXPECT_EQ(budget.Held, 0u);
    // Its late fragments are not a new answer.
    session.Receive(fragments[1], t0 + 2ms);
    EXPECT_EQ(budget.Held, 0u);
    session.Tick(t0 + 100ms);
    ASSERT_TRUE(session.Done());
    // Not Timeout, although the deadline is what ended it: the session remembers that part of an
    // answer had come, even after dropping it.
    EXPECT_EQ(session.TakeResult().Failure(), TQueryFailure::SplitIncomplete);
}

}  // namespace
