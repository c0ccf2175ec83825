// SPDX-License-Identifier: MIT
// A question's trace log, recorded by the session on a clock of the test's own and worded by
// TraceText: every send with its local port, every datagram with its kind and whether it counted,
// the re-sends and the end, in the fixed vocabulary; and its bound against a flood.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "query/QueryTrace.h"
#include "report/TraceText.h"
#include "stand-in/ReplyWriter.h"

namespace {

using namespace std::chrono_literals;

const TQueryClock::time_point t0 = TQueryClock::time_point{} + std::chrono::hours(1);
const std::string kChallenge("\xFF\xFF\xFF\xFF\x41\x01\x02\x03\x04", 9);
const std::uint16_t kPorts[] = {40001, 40002, 40003};

struct TTraced {
    TTraceLog Log;
    TQuerySession Session;
    explicit TTraced(TQueryKind kind = TQueryKind::Info) : Session(kind, TQueryOptions{900, 2, 3}) {
        Session.SetTrace(&Log);
    }
    std::string Text() {
        Log.NameLocalPorts(kPorts);
        return TraceText(Log, "srv ");
    }
};

TEST(TraceText, AChallengedQuestionThatIsAnswered) {
    TTraced q;
    q.Session.Sent(t0);
    ASSERT_TRUE(q.Session.Receive(kChallenge, t0 + 2ms, 0));
    q.Session.Sent(t0 + 3ms);
    q.Session.Receive(MakeModernReply({}), t0 + 5ms, 0);
    ASSERT_TRUE(q.Session.Done());
    EXPECT_EQ(q.Text(),
              "srv 0.000000 info send port=40001 bytes=25\n"
              "srv 0.002000 info challenge port=40001 bytes=9\n"
              "srv 0.003000 info send port=40001 bytes=29\n"
              "srv 0.005000 info info port=40001 bytes=" +
                  std::to_string(MakeModernReply({}).size()) +
                  "\n"
                  "srv 0.005000 info answered bytes=" +
                  std::to_string(MakeModernReply({}).size()) + " sends=1 ping=0.002000\n");
}

// A silent server: each re-send from a port of its own, on the schedule, then the time-out.
TEST(TraceText, ASilentServerSendsAgainFromEachPortThenTimesOut) {
    TTraced q;
    q.Session.Sent(t0);
    for (const auto at : {t0 + 300ms, t0 + 600ms}) {
        ASSERT_TRUE(q.Session.Tick(at));
        q.Session.Sent(at);
    }
    EXPECT_FALSE(q.Session.Tick(t0 + 900ms));
    ASSERT_TRUE(q.Session.Done());
    EXPECT_EQ(q.Text(),
              "srv 0.000000 info send port=40001 bytes=25\n"
              "srv 0.300000 info resend port=40002 bytes=25\n"
              "srv 0.600000 info resend port=40003 bytes=25\n"
              "srv 0.900000 info failed code=timeout\n");
}

// What did not count says why: junk, another question's reply, a repeated challenge, a port
// nothing was sent from, and a datagram after the deadline.
TEST(TraceText, DatagramsThatDidNotCountSayWhy) {
    TTraced q(TQueryKind::Players);
    q.Session.Sent(t0);
    q.Session.Receive("junk!", t0 + 1ms, 0);
    q.Session.Receive(MakeOldReply({}), t0 + 2ms, 0);
    ASSERT_TRUE(q.Session.Receive(kChallenge, t0 + 3ms, 0));
    q.Session.Sent(t0 + 3ms);
    q.Session.Receive(kChallenge, t0 + 4ms, 0);
    q.Session.Receive(kChallenge, t0 + 5ms, 2);
    EXPECT_FALSE(q.Session.Tick(t0 + 900ms));
    q.Session.Fail(TQueryFailure::Refused, t0 + 950ms);  // ended already: changes nothing
    EXPECT_EQ(q.Text(),
              "srv 0.000000 players send port=40001 bytes=9\n"
              "srv 0.001000 players junk port=40001 bytes=5\n"
              "srv 0.002000 players info port=40001 bytes=" +
                  std::to_string(MakeOldReply({}).size()) +
                  " foreign\n"
                  "srv 0.003000 players challenge port=40001 bytes=9\n"
                  "srv 0.003000 players send port=40001 bytes=9\n"
                  "srv 0.004000 players challenge port=40001 bytes=9 repeat\n"
                  "srv 0.005000 players challenge port=40003 bytes=9 other_port\n"
                  "srv 0.900000 players failed code=no_answer\n");
    TTraced late;
    late.Session.Sent(t0);
    late.Session.Receive(MakeOldReply({}), t0 + 901ms, 0);
    EXPECT_NE(late.Text().find("srv 0.901000 info info port=40001 bytes="), std::string::npos);
    EXPECT_NE(late.Text().find(" late\n"), std::string::npos) << late.Text();
}

// A flood fills the log once; the rest is counted, and the question's end is still there.
TEST(TraceText, AFloodIsBoundedAndTheEndKept) {
    TTraced q;
    q.Session.Sent(t0);
    for (int i = 0; i < 5000; ++i) {
        q.Session.Receive("junk!", t0 + 1ms, 0);
    }
    q.Session.Tick(t0 + 900ms);
    ASSERT_TRUE(q.Session.Done());
    EXPECT_LE(q.Log.Events().size(), TTraceLog::kMaxEvents);
    EXPECT_EQ(q.Log.Events().back().Kind, TTraceKind::Failed);
    EXPECT_EQ(q.Log.Events().size() + q.Log.Dropped(), 5002u);
    const std::string text = q.Text();
    EXPECT_TRUE(text.ends_with("srv 0.900000 info failed code=no_answer\nsrv dropped events=" +
                               std::to_string(q.Log.Dropped()) + "\n"))
        << text.substr(text.size() - 200);
}

}  // namespace
