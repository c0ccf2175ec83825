// SPDX-License-Identifier: MIT
// One query against a fixture server on 127.0.0.1: what goes on the wire, what comes back, why a
// query went unanswered, and what becomes of the socket.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#endif

#include "query/QueryErrors.h"

#include "ReplyTestData.h"
#include "query/QueryExchange.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"

namespace {

using namespace std::chrono;

// Each test starts one or more loopback fixture servers with a script of datagrams, asks through
// ExchangeQuery and then compares three things: the result, the requests the server recorded, and
// the state the TUdpSocket was left in. The helpers below turn a server into port text, a result
// into a plain string, and a call into a timed one. A socket is often carried from one query to
// the next, since an answered query keeps it open and connected while an unanswered one closes it.
// The last tests also pin which datagrams count as replies, challenges or fragments, and how a
// broken split answer is reported.
const std::string kRequest = Bytes("\xFF\xFF\xFF\xFFTSource Engine Query\0");

// ExchangeQuery takes the port as text, as a user would type it, so the number is converted here.
std::string Port(const TFixtureServer& server) {
    return std::to_string(server.Port());
}

std::string ClosedPort() {
    return std::to_string(UnusedLoopbackPort());
}

// The reply of an answered query, or "" for an unanswered one (never a valid reply).
std::string ReplyOf(const TQueryResult& result) {
    // The bytes are copied into a string of their own, so Ask may pass a temporary result that is
    // gone when the call ends.
    return result.IsAnswered() ? std::string(result.Reply()) : std::string();
}

// Uses the default question and options. A failure becomes "", so a test that must know why a
// query failed calls ExchangeQuery itself.
std::string Ask(TUdpSocket& socket, const std::string& host, const std::string& port) {
    return ReplyOf(ExchangeQuery(socket, host, port));
}

struct TTimed {
    TQueryResult result;
    // Covers the whole call, including address handling, connecting and re-sends, so it is an
    // upper bound for the ping.
    steady_clock::duration took;
};

// The clock is read right before and after the call; steady_clock does not jump when the system
// time is set, so the bounds tested on `took` hold.
TTimed TimedQuery(TUdpSocket& socket, const std::string& host, const std::string& port,
                  TQueryKind kind = TQueryKind::Info, TQueryOptions options = {}) {
    const auto start = steady_clock::now();
    TQueryResult result = ExchangeQuery(socket, host, port, kind, options);
    return {std::move(result), steady_clock::now() - start};
}

TEST(ExchangeQuery, SendsThePublishedRequestAndReturnsTheWholeReply) {
    const std::string reply = MakeOldReply({});
    TFixtureServer server(Fixture::Answer(reply));
    TUdpSocket socket;
    const TTimed query = TimedQuery(socket, "127.0.0.1", Port(server));
    ASSERT_TRUE(query.result.IsAnswered());
    EXPECT_EQ(query.result.Reply(), reply);
    ASSERT_TRUE(query.result.Ping().has_value());
    // The ping must be above zero and fit into the time of the whole call; a value measured from
    // the wrong start would leave this range.
    EXPECT_GT(*query.result.Ping(), nanoseconds(0));
    EXPECT_LE(*query.result.Ping(), query.took);
    EXPECT_EQ(query.result.Sends(), 1u);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});
    // An answered query leaves the socket open and connected to the server it asked, which the
    // next query relies on to reuse it.
    EXPECT_TRUE(socket.Active());
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(socket.ConnectedAddressText(), "127.0.0.1:" + Port(server));
}

TEST(ExchangeQuery, ALargeDatagramArrivesWhole) {
    std::string reply = TReplyWriter().Header('m').String(std::string(65000, 'N')).Bytes();
    // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header. The string takes most of it
    // and the resize pads the rest, so a receive buffer even one byte short would cut the reply
    // and fail the comparison.
    reply.resize(65507, 'x');  // the largest UDP payload over IPv4
    TFixtureServer server(Fixture::Answer(reply));
    TUdpSocket socket;
    EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), reply);
}

// Four queries go to server, server, other, server. The source ports the servers saw tell whether
// the socket was kept or made anew.
TEST(ExchangeQuery, AnsweredSocketIsKeptAndReused) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TFixtureServer other(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    ASSERT_NE(Ask(socket, "127.0.0.1", Port(server)), "");
    ASSERT_NE(Ask(socket, "127.0.0.1", Port(server)), "");
    ASSERT_NE(Ask(socket, "127.0.0.1", Port(other)), "");
    ASSERT_NE(Ask(socket, "127.0.0.1", Port(server)), "");
    // A kept socket asks again from the same port; a changed port text makes a new socket.
    const auto ports = server.RequestPorts();
    // Queries one, two and four reached this server; the third went to `other`.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], ports[1]);
    ASSERT_EQ(other.RequestPorts().size(), 1u);
    EXPECT_NE(other.RequestPorts()[0], ports[1]);
    // The third port is compared with the one just given up, not with the first: the system is
    // free to hand out an earlier number again.
    EXPECT_NE(ports[2], other.RequestPorts()[0]);
}

TEST(ExchangeQuery, ChangedPortReconnectsBeforeSending) {
    TFixtureServer first(Fixture::Answer(MakeOldReply({.Name = "first"})));
    TFixtureServer second(Fixture::Answer(MakeOldReply({.Name = "second"})));
    TUdpSocket socket;
    EXPECT_NE(Ask(socket, "127.0.0.1", Port(first)).find("first"), std::string::npos);
    EXPECT_NE(Ask(socket, "127.0.0.1", Port(second)).find("second"), std::string::npos);
    // One request each: had the second query been sent before the reconnect, the first server
    // would have counted two.
    EXPECT_EQ(first.Requests().size(), 1u);
    EXPECT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(socket.ConnectedAddressText(), "127.0.0.1:" + Port(second));
}

TEST(ExchangeQuery, HostNameGoesThroughTheLookup) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    socket.SetHostLookup([](const std::string& name) -> std::optional<std::uint32_t> {
        return name == "game.test" ? std::optional<std::uint32_t>(0x7F000001) : std::nullopt;
    });
    EXPECT_NE(Ask(socket, "127.0.0.1", Port(server)), "");
    EXPECT_NE(Ask(socket, "game.test", Port(server)), "");
}

// Every way a query goes unanswered, each told apart, and each leaving the socket closed.
// Each family's loopback: the fixture servers listen there and the queries go there.
struct TFamily {
    // Also becomes the end of the test's name, so it must be unique and made of characters
    // GoogleTest allows there.
    const char* Name;
    // Where the fixture servers listen; the tests also use it to tell the IPv6 row from the other.
    TFixtureBind Bind;
    const char* Host;     // as typed into the address box
    const char* Shown;    // the connected address's text, before ":port"
    const char* AnyHost;  // this machine's "any" address
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TFamily; without it the parameter would be printed as raw bytes.
void PrintTo(const TFamily& family, std::ostream* out) {
    *out << family.Name;
}

// The shown IPv6 address has brackets because ":port" follows it, and without them the port would
// read as one more group of the address.
const TFamily kFamilies[] = {
    {"IPv4", TFixtureBind::Loopback, "127.0.0.1", "127.0.0.1", "0.0.0.0"},
    {"IPv6", TFixtureBind::LoopbackIPv6, "::1", "[::1]", "::"},
};

class BothFamilies : public testing::TestWithParam<TFamily> {
protected:
    // A skip in SetUp keeps the test body from running, so the tests themselves need no platform
    // check.
    void SetUp() override {
#ifdef _WIN32
        if (GetParam().Bind == TFixtureBind::LoopbackIPv6) {
            GTEST_SKIP() << "the Windows program asks over IPv4 alone";
        }
#endif
    }
    // Port 0 lets the system choose a free port, which the tests then read back through Port().
    // The server is returned as a temporary and built directly in the caller's variable, so it is
    // neither copied nor moved.
    TFixtureServer Serve(TFixtureScript script) const {
        return TFixtureServer(std::move(script), 0, GetParam().Bind);
    }
};

TEST_P(BothFamilies, AnAnswerComesBackWholeAndTheSocketStays) {
    const std::string reply = MakeModernReply({});
    TFixtureServer server = Serve(Fixture::ChallengeThenAnswer(1, reply));
    TUdpSocket socket;
    EXPECT_EQ(Ask(socket, GetParam().Host, Port(server)), reply);
    EXPECT_EQ(socket.ConnectedAddressText(), std::string(GetParam().Shown) + ':' + Port(server));
    if (GetParam().Bind == TFixtureBind::LoopbackIPv6) {
        // The bracketed form is the same address.
        TFixtureServer plain = Serve(Fixture::Answer(reply));
        // `plain` runs beside the first server and so has another port. The kept socket cannot
        // simply be reused: the bracketed text has to be read and connected to.
        EXPECT_EQ(Ask(socket, "[::1]", Port(plain)), reply);
    }
}

// Runs a table of failing queries, each on a fresh socket, and checks the reason, the closed
// socket and, where a server takes part, how many requests it heard.
TEST_P(BothFamilies, EachFailureSaysWhy) {
    const std::string host = GetParam().Host;
    const std::string reply = MakeModernReply({});
    TFixtureServer silent = Serve(Fixture::Silent());
    // Two datagrams arrive, but neither is a reply: the second is a bare header. The expected
    // failure is NoAnswer and not Timeout, because something did come.
    TFixtureServer garbage = Serve([](const std::string&, int) {
        return std::vector<TFixtureAction>{{"garbage"}, {Bytes("\xFF\xFF\xFF\xFF")}};
    });
    // Far more challenges than a query follows. The server hears the first request and one more
    // for each challenge answered, hence 1 + kMaxChallenges, and then the query gives up.
    TFixtureServer challenging = Serve(Fixture::ChallengeThenAnswer(1000, reply));
    // Fragments 0 and 2 of three are sent, so the answer stays one short however long the query
    // waits.
    TFixtureServer incomplete = Serve([&](const std::string&, int) {
        const auto fragments = SplitSource(reply, 3, 7);
        return std::vector<TFixtureAction>{{fragments[0]}, {fragments[2]}};
    });
    // The reply is a good one from the wrong port. A connected UDP socket does not receive it, so
    // to the query this is the same as silence: Timeout, not NoAnswer.
    TFixtureServer otherPort = Serve(Fixture::AnswerFromOtherPort(reply));
#ifndef _WIN32
    const std::string closed = ClosedPort();
#endif
    struct {
        const char* name;
        std::string host;
        std::string port;
        TQueryFailure why;
        // Compared only in rows that name a server; elsewhere the number is not looked at.
        std::size_t requests;  // what the server heard
        // Points at a local above, so the servers must be declared before the table and outlive
        // the loop. Null where no server's count is checked.
        const TFixtureServer* server;
    } const cases[] = {
        {"silence", host, Port(silent), TQueryFailure::Timeout, 1, &silent},
#ifndef _WIN32  // wine reports a refused port only after a second send (ARefusedPortEndsAtOnce)
        {"refused port", host, closed, TQueryFailure::Refused, 0, nullptr},
#endif
        {"unknown host name", "nowhere.test", Port(silent), TQueryFailure::HostNotFound, 0,
         nullptr},
        {"empty address", "", "27015", TQueryFailure::BadAddress, 0, nullptr},
        {"any address", GetParam().AnyHost, "27015", TQueryFailure::BadAddress, 0, nullptr},
        {"broadcast", "255.255.255.255", "27015", TQueryFailure::BadAddress, 0, nullptr},
        {"bad number form", "192.0.2.456", "27015", TQueryFailure::BadAddress, 0, nullptr},
        {"bad IPv6 form", "1::2::3", "27015", TQueryFailure::BadAddress, 0, nullptr},
        {"port 0", host, "", TQueryFailure::BadAddress, 0, nullptr},
        {"no answer among the datagrams", host, Port(garbage), TQueryFailure::NoAnswer, 1,
         &garbage},
        {"endless challenges", host, Port(challenging), TQueryFailure::TooManyChallenges,
         1 + kMaxChallenges, &challenging},
        {"split answer left incomplete", host, Port(incomplete), TQueryFailure::SplitIncomplete, 1,
         &incomplete},
        {"answer from another port", host, Port(otherPort), TQueryFailure::Timeout, 1, &otherPort},
    };
    for (const auto& c : cases) {
        TUdpSocket socket;
        // Refuses each name, so "nowhere.test" fails the same way on a machine whose name service
        // would answer for it.
        socket.SetHostLookup([](const std::string&) { return std::nullopt; });
        const TQueryResult result = ExchangeQuery(socket, c.host, c.port);
        // An assertion, since Failure() on the next line is meant for an unanswered result.
        ASSERT_FALSE(result.IsAnswered()) << c.name;
        EXPECT_EQ(result.Failure(), c.why) << c.name;
        EXPECT_FALSE(socket.Active()) << c.name;
        if (c.server != nullptr) {
            // The server records requests on its own side, so the test first waits for the
            // expected number to be there. The exact comparison after it catches one request too
            // many.
            EXPECT_TRUE(c.server->WaitForRequests(c.requests, 1000)) << c.name;
            EXPECT_EQ(c.server->Requests().size(), c.requests) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, BothFamilies, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<TFamily>& param) {
                             // Gives names such as Loopback/BothFamilies.EachFailureSaysWhy/IPv4
                             // in place of a bare index.
                             return std::string(param.param.Name);
                         });

// One socket goes through four failures in a row, which also shows that a socket closed by a
// failure can be used for the next query.
TEST(ExchangeQuery, SilenceEndsAfterTheTimeAndAQuickFailureAtOnce) {
    TFixtureServer server(Fixture::Silent());
    TUdpSocket socket;
    const TTimed silent = TimedQuery(socket, "127.0.0.1", Port(server));
    EXPECT_GE(silent.took, milliseconds(kQueryTimeoutMs));
    EXPECT_LT(silent.took, milliseconds(5 * kQueryTimeoutMs));  // bounded, not a performance check
    // These addresses are rejected before any waiting, so each call must return in less than the
    // time a silent server costs.
    for (const char* host : {"", "0.0.0.0", "255.255.255.255"}) {
        EXPECT_LT(TimedQuery(socket, host, "27015").took, milliseconds(kQueryTimeoutMs)) << host;
    }
}

// A closed port is reported back to a connected UDP socket as an ICMP error. The query must end on
// that error and not sit out its timeout.
TEST(ExchangeQuery, ARefusedPortEndsAtOnce) {
    TUdpSocket socket;
    const TTimed query = TimedQuery(socket, "127.0.0.1", ClosedPort());
    EXPECT_EQ(query.result.Failure(), TQueryFailure::Refused);
    EXPECT_LT(query.took, milliseconds(kQueryTimeoutMs));
}

TEST(ExchangeQuery, TimeAndRetriesAreTheCallersToSet) {
    const std::string reply = MakeOldReply({});
    // Answers only the second request: without a re-send the question times out; with one, sent
    // half-way through the same bound, it is answered within it.
    TFixtureServer server([&](const std::string&, int index) {
        // Requests are counted from 0, so index 1 is the second one; an empty list means no
        // answer.
        return index == 1 ? std::vector<TFixtureAction>{{reply}} : std::vector<TFixtureAction>{};
    });
    TUdpSocket socket;
    // The options are the time in milliseconds and the number of re-sends: 200 ms and none. The
    // lone request gets index 0, which this script leaves unanswered.
    const TTimed once = TimedQuery(socket, "127.0.0.1", Port(server), TQueryKind::Info, {200, 0});
    EXPECT_EQ(once.result.Failure(), TQueryFailure::Timeout);
    EXPECT_GE(once.took, milliseconds(200));
    // Below the default timeout, so the caller's 200 ms took its place.
    EXPECT_LT(once.took, milliseconds(kQueryTimeoutMs));

    // A new server is needed because the first has already counted one request and would answer
    // the very next one, without any re-send.
    TFixtureServer second([&](const std::string&, int index) {
        return index == 1 ? std::vector<TFixtureAction>{{reply}} : std::vector<TFixtureAction>{};
    });
    const TTimed retried =
        TimedQuery(socket, "127.0.0.1", Port(second), TQueryKind::Info, {200, 1});
    EXPECT_EQ(ReplyOf(retried.result), reply);
    EXPECT_EQ(second.Requests(), (std::vector<std::string>{kRequest, kRequest}));
    // Request 0 leaves at once and is ignored; request 1 leaves at about 100 ms and is answered.
    // The whole must still end before 200 ms, so a re-send may not start the time anew.
    EXPECT_GE(retried.took, milliseconds(100));
    EXPECT_LT(retried.took, milliseconds(200));
    // Either send may have been answered: no ping (Karn's rule), and the count says why.
    EXPECT_FALSE(retried.result.Ping().has_value());
    EXPECT_EQ(retried.result.Sends(), 2u);
}

// Port text that is no port is a caller's error and throws, unlike a network failure, which comes
// back as a result.
TEST(ExchangeQuery, BadPortTextThrowsAndSendsNothing) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    EXPECT_THROW(ExchangeQuery(socket, "127.0.0.1", "abc"), EConvertError);
    // "70000" is a valid number but above 65535, hence an exception type other than that for
    // "abc".
    EXPECT_THROW(ExchangeQuery(socket, "127.0.0.1", "70000"), EPortRangeError);
    // The throw leaves the socket open but not connected, whereas a query that fails with a result
    // closes it.
    EXPECT_TRUE(socket.Active());
    EXPECT_FALSE(socket.Connected());
    // The next good query recovers.
    EXPECT_NE(Ask(socket, "127.0.0.1", Port(server)), "");
    // The one request is that of the good query; the two that threw sent nothing.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ExchangeQuery, ChallengesAreAnsweredUpToThreeTimes) {
    const std::string reply = MakeModernReply({});
    // Goes up to and including the limit: a server that sends exactly kMaxChallenges challenges
    // still gets its answer through.
    for (int rounds = 1; rounds <= kMaxChallenges; ++rounds) {
        TFixtureServer server(Fixture::ChallengeThenAnswer(rounds, reply));
        TUdpSocket socket;
        EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), reply) << rounds;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(rounds + 1));
        // Each answer is the request with the last challenge's bytes appended as they came.
        EXPECT_EQ(requests[1], kRequest + Bytes("\x0A\x08\x5E\x00"));
    }
}

TEST(ExchangeQuery, ASplitAnswerIsJoined) {
    // The long keywords give each of the three fragments about a thousand bytes or more.
    const std::string reply = MakeModernReply({.Keywords = std::string(3000, 'k')});
    for (const bool goldSource : {false, true}) {
        const auto fragments =
            goldSource ? SplitGoldSource(reply, 3, 0x11) : SplitSource(reply, 3, 0x11);
        // Out of order, with a repeat.
        TFixtureServer server([&](const std::string&, int) {
            // Arrival is 2, 0, 2, 1. The repeated fragment must not be counted as the missing
            // third, so the answer is complete with the fourth datagram and not before.
            return std::vector<TFixtureAction>{
                {fragments[2]}, {fragments[0]}, {fragments[2]}, {fragments[1]}};
        });
        TUdpSocket socket;
        EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), reply) << goldSource;
    }
}

// Both questions go over one socket, once with whole answers and once with answers in three
// fragments, and each first has to fetch a challenge.
TEST(ExchangeQuery, PlayersAndRulesAfterTheirChallenge) {
    Fixture::TFixtureServe setup;
    setup.Info = MakeModernReply({});
    setup.Players = MakePlayersReply(SamplePlayers());
    setup.Rules = MakeRulesReply(SampleRules());
    for (const std::size_t split : {0u, 3u}) {
        setup.SplitInto = split;
        TFixtureServer server(Fixture::Serve(setup));
        TUdpSocket socket;
        EXPECT_EQ(ReplyOf(ExchangeQuery(socket, "127.0.0.1", Port(server), TQueryKind::Players)),
                  setup.Players)
            << split;
        EXPECT_EQ(ReplyOf(ExchangeQuery(socket, "127.0.0.1", Port(server), TQueryKind::Rules)),
                  setup.Rules)
            << split;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 4u);
        // With no challenge known yet, the request carries FF FF FF FF in its place; the next one
        // repeats the question with the four bytes the server gave.
        EXPECT_EQ(requests[0], Bytes("\xFF\xFF\xFF\xFFU\xFF\xFF\xFF\xFF"));
        EXPECT_EQ(requests[1], Bytes("\xFF\xFF\xFF\xFFU\x5A\x17\xC3\x09"));
        // The rules question starts again from FF FF FF FF: the challenge from the players
        // question is not carried over.
        EXPECT_EQ(requests[2], Bytes("\xFF\xFF\xFF\xFFV\xFF\xFF\xFF\xFF"));
    }
}

TEST(ExchangeQuery, AQuestionIsAnsweredOnlyByItsOwnKindOfReply) {
    // A players question ignores an information reply; the information question ignores nothing.
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    // The server answers at once, yet the query runs its 200 ms, since a reply of another kind
    // does not end it. The result is NoAnswer because a datagram did arrive.
    const TQueryResult players =
        ExchangeQuery(socket, "127.0.0.1", Port(server), TQueryKind::Players, {200, 0});
    EXPECT_EQ(players.Failure(), TQueryFailure::NoAnswer);
}

#ifndef _WIN32
// A signal that lands during the wait must not end the query: the wait goes on until the deadline.
TEST(ExchangeQuery, ASignalDuringTheWaitDoesNotEndIt) {
    struct sigaction action {};
    // The handler does nothing but must be there: by default SIGALRM would end the test process.
    // The flags stay zero, so SA_RESTART is off and an interrupted system call returns to its
    // caller.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    const std::string reply = MakeOldReply({});
    TFixtureServer server(Fixture::AnswerLate(300, reply));
    itimerval timer{};
    // The alarm goes off once after 100 ms, while the reply leaves after 300 ms, so the signal
    // falls into the wait.
    timer.it_value.tv_usec = 100 * 1000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    TUdpSocket socket;
    const std::string answer = Ask(socket, "127.0.0.1", Port(server));
    // The old handler is put back before the check, so later tests find it whether or not this one
    // fails.
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(answer, reply);
}
#endif

TEST(ExchangeQuery, TwoRepliesReportTheFirstAndTheNextQueryItsOwn) {
    // The two replies differ in layout as well as in name, and either would be a valid answer, so
    // arrival order alone decides.
    const std::string first = MakeModernReply({.Name = "first"});
    const std::string second = MakeOldReply({.Name = "second"});
    TFixtureServer server(Fixture::AnswerTwice(first, second));
    TUdpSocket socket;
    EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), first);
    ASSERT_TRUE(server.WaitForRequests(1, 1000));
    std::this_thread::sleep_for(milliseconds(50));  // let the second reply land in the queue
    // The server sends the same pair again. The second reply of the first round is already queued,
    // and would be returned here if the query did not clear the socket first.
    EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), first);
}

// A reply that comes after its query was answered waits on the kept socket; the next query must
// not take it for its own answer.
TEST(ExchangeQuery, AReplyAfterTheAnswerIsNotTakenForTheNext) {
    // Request n gets "answer n" at once and "late answer n" 100 ms later, so any reply can be
    // traced to its request.
    TFixtureServer server([](const std::string&, int index) {
        const std::string name = "answer " + std::to_string(index);
        return std::vector<TFixtureAction>{{MakeOldReply({.Name = name})},
                                           {MakeOldReply({.Name = "late " + name}), 100}};
    });
    TUdpSocket socket;
    ASSERT_NE(Ask(socket, "127.0.0.1", Port(server)).find("answer 0"), std::string::npos);
    std::this_thread::sleep_for(milliseconds(250));  // "late answer 0" is queued by now
    const std::string second = Ask(socket, "127.0.0.1", Port(server));
    EXPECT_NE(second.find("answer 1"), std::string::npos);
    // The check for "late" is needed because "late answer 1" also contains "answer 1".
    EXPECT_EQ(second.find("late"), std::string::npos);
    // Without this the test would prove nothing: on a new socket the late reply would have no way
    // in.
    EXPECT_EQ(server.RequestPorts()[0], server.RequestPorts()[1]);  // the same, kept socket
}

TEST(ExchangeQuery, StaleDatagramsAreDiscardedBeforeTheRequest) {
    const std::string fresh = MakeOldReply({.Name = "fresh"});
    // Each answer takes 100 ms, so in the second query the stale datagrams are in the queue well
    // before the fresh one and would win if they were not dropped.
    TFixtureServer server(Fixture::AnswerLate(100, fresh));
    TUdpSocket socket;
    ASSERT_EQ(Ask(socket, "127.0.0.1", Port(server)), fresh);
    // Several: each is dropped, not only the first.
    for (int i = 0; i < 3; ++i) {
        // Sent from the server's own port, so they pass the connected socket's filter and must be
        // removed by the query itself.
        server.SendToLastPeer(MakeOldReply({.Name = "stale " + std::to_string(i)}));
    }
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), fresh);
}

TEST(ExchangeQuery, NonRepliesAreIgnoredUntilTheReply) {
    const std::string reply = MakeOldReply({});
    // Everything that is not a reply comes before the reply, so one item wrongly accepted or
    // treated as an error ends the query with the wrong result. The empty datagram is the subtle
    // one: a receive of 0 bytes on UDP is not a closed connection.
    TFixtureServer server([&](const std::string&, int) {
        return std::vector<TFixtureAction>{
            {""},                                         // zero-length datagram
            {Bytes("\0\xFF\xFF\xFFm")},                   // first byte 0
            {Bytes("\xFF\xFF\xFF\xFF")},                  // header only
            {Bytes("\xFE\xFF\xFF\xFF\x01\x00\x00\x00")},  // a fragment cut short
            {Bytes("\xFF\xFF\xFF\xFF\x41\x01")},          // a challenge cut short
            {"garbage"},
            {reply},
        };
    });
    TUdpSocket socket;
    EXPECT_EQ(Ask(socket, "127.0.0.1", Port(server)), reply);
    // None of the datagrams set off another request, not even the challenge that lacks three of
    // its four bytes.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Feeds single datagrams to the classification without a socket. The header is compared byte by
// byte in order: FE FF FF FF starts a fragment, FF FF FF FE is nothing.
TEST(ClassifyDatagram, Kinds) {
    // Some literals are split after the header because a hex escape takes in every hex digit that
    // follows: "\xFFA" would be one escape, not FF and 'A'.
    struct {
        std::string bytes;
        TDatagramKind kind;
    } const cases[] = {
        {"", TDatagramKind::Ignored},
        {Bytes("\xFF\xFF\xFF\xFF"), TDatagramKind::Ignored},
        {Bytes("\xFF\xFF\xFF\xFE"
               "m"),
         TDatagramKind::Ignored},
        {Bytes("\xFE\xFF\xFF\xFF"
               "m"),
         TDatagramKind::Fragment},
        {Bytes("\xFF\xFF\xFF\xFF"
               "U\xFF\xFF\xFF\xFF"),
         TDatagramKind::Ignored},
        {Bytes("\xFF\xFF\xFF\xFF"
               "A\x01\x02\x03"),
         TDatagramKind::Ignored},
        {Bytes("\xFF\xFF\xFF\xFF"
               "A\x01\x02\x03\x04"),
         TDatagramKind::Challenge},
        {kRequest, TDatagramKind::Ignored},  // our own request, heard by a self-connected socket
        {Bytes("\xFF\xFF\xFF\xFF"
               "m"),
         TDatagramKind::Reply},
        {Bytes("\xFF\xFF\xFF\xFF"
               "I"),
         TDatagramKind::Reply},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyDatagram(c.bytes).Kind, c.kind) << testing::PrintToString(c.bytes);
    }
    // The challenge is the four bytes after 'A'. The trailing 99 is not part of it, so it must not
    // be sent back.
    EXPECT_EQ(ClassifyDatagram(Bytes("\xFF\xFF\xFF\xFF"
                                     "A\x0A\x08\x5E\xEA\x99"))
                  .Challenge,
              Bytes("\x0A\x08\x5E\xEA"));
}

}  // namespace

namespace {

// A split answer that cannot be read ends with what broke it, not with fragments missing or no
// answer: the server sends every fragment to each of the three sends of the request.
TEST(ExchangeQuery, ABrokenSplitAnswerSaysWhatBrokeIt) {
    const std::string reply = MakeModernReply({});
    const std::string big = MakeModernReply({.Keywords = std::string(3000, 'k')});
    // The fragment total is stored in one byte, so a reply cut into single bytes may have 255 of
    // them at most.
    ASSERT_LE(reply.size(), 255u) << "one fragment a byte: the total is one byte";
    std::string garbage = "BZh9";
    for (unsigned i = 0; i < 300; ++i) {
        // Fills 300 bytes by a fixed rule, the cast keeping the low eight bits, so each run gets
        // the same garbage behind the bzip2 signature.
        garbage += static_cast<char>(i * 37u + 11u);
    }
    const struct {
        const char* Name;
        std::vector<std::string> Fragments;
        // The most telling reason is expected: a missing fragment is reported as SplitIncomplete
        // only when nothing that arrived was broken.
        TQueryFailure Failure;
    } cases[] = {
        {"OneByteFragments", SplitSource(reply, reply.size(), 0x21),
         TQueryFailure::SplitHeaderShort},
        {"BadChecksum", CompressedSplitSource(big, 3, 0x22, Crc32(big) ^ 1u),
         TQueryFailure::ChecksumMismatch},
        {"Undecompressible", CompressedSplitSource(big, 3, 0x23, std::nullopt, garbage),
         TQueryFailure::DecompressFailed},
        {"OneMissing", {SplitSource(reply, 3, 0x24)[0]}, TQueryFailure::SplitIncomplete},
    };
    for (const auto& c : cases) {
        // The script ignores which request it answers, so a re-send brings the same broken
        // fragments again.
        TFixtureServer server([&](const std::string&, int) {
            std::vector<TFixtureAction> actions;
            for (const std::string& fragment : c.Fragments) {
                actions.push_back({fragment});
            }
            return actions;
        });
        TUdpSocket socket;
        const TQueryResult result =
            ExchangeQuery(socket, "127.0.0.1", Port(server), TQueryKind::Info, {600, 2});
        ASSERT_FALSE(result.IsAnswered()) << c.Name;
        EXPECT_EQ(result.Failure(), c.Failure) << c.Name;
        // A broken answer does not end the query early: the re-sends still go out, since another
        // copy might be readable.
        EXPECT_EQ(server.Requests().size(), 3u) << c.Name << ": every send answered";
    }
}

}  // namespace
