// One query against a fixture server on 127.0.0.1: what goes on the wire, what comes back, and
// what becomes of the socket.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "QueryErrors.h"

#include "FixtureServer.h"
#include "QueryExchange.h"
#include "ReplyTestData.h"
#include "ReplyWriter.h"

namespace {

using namespace std::chrono;

const std::string kRequest = Bytes("\xFF\xFF\xFF\xFFTSource Engine Query\0");

std::string Port(const TFixtureServer& server) {
    return std::to_string(server.Port());
}

std::string ClosedPort() {
    return std::to_string(UnusedLoopbackPort());
}

struct TTimed {
    std::string reply;
    milliseconds took;
};

TTimed TimedQuery(TUdpSocket& socket, const std::string& host, const std::string& port) {
    const auto start = steady_clock::now();
    std::string reply = ExchangeQuery(socket, host, port);
    return {std::move(reply), duration_cast<milliseconds>(steady_clock::now() - start)};
}

TEST(ExchangeQuery, SendsThePublishedRequestAndReturnsTheWholeReply) {
    const std::string reply = MakeOldReply({});
    TFixtureServer server(Fixture::Answer(reply));
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), reply);
    EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});
    EXPECT_TRUE(socket.Active());
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(socket.ConnectedAddressText(), "127.0.0.1:" + Port(server));
}

TEST(ExchangeQuery, ALargeDatagramArrivesWhole) {
    std::string reply = TReplyWriter().Header('m').String(std::string(65000, 'N')).Bytes();
    reply.resize(65507, 'x');  // the largest UDP payload over IPv4
    TFixtureServer server(Fixture::Answer(reply));
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), reply);
}

TEST(ExchangeQuery, AnsweredSocketIsKeptAndReused) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    ASSERT_FALSE(ExchangeQuery(socket, "127.0.0.1", Port(server)).empty());
    // The second query neither re-creates nor re-connects: Close() would have been needed first.
    socket.SetHostLookup(nullptr);
    ASSERT_FALSE(ExchangeQuery(socket, "127.0.0.1", Port(server)).empty());
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(ExchangeQuery, ChangedPortReconnectsBeforeSending) {
    TFixtureServer first(Fixture::Answer(MakeOldReply({.Name = "first"})));
    TFixtureServer second(Fixture::Answer(MakeOldReply({.Name = "second"})));
    TUdpSocket socket;
    EXPECT_NE(ExchangeQuery(socket, "127.0.0.1", Port(first)).find("first"), std::string::npos);
    EXPECT_NE(ExchangeQuery(socket, "127.0.0.1", Port(second)).find("second"), std::string::npos);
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
    EXPECT_FALSE(ExchangeQuery(socket, "game.test", Port(server)).empty());
    EXPECT_TRUE(ExchangeQuery(socket, "nowhere.test", Port(server)).empty());
    EXPECT_FALSE(socket.Active());
}

TEST(ExchangeQuery, SilenceIsUnansweredAfterOneSecondAndClosesTheSocket) {
    TFixtureServer server(Fixture::Silent());
    TUdpSocket socket;
    const TTimed query = TimedQuery(socket, "127.0.0.1", Port(server));
    EXPECT_EQ(query.reply, "");
    EXPECT_GE(query.took, milliseconds(kQueryTimeoutMs));
    EXPECT_LT(query.took, milliseconds(5 * kQueryTimeoutMs));  // bounded, not a performance check
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ExchangeQuery, ARefusedPortEndsAtOnce) {
    TUdpSocket socket;
    const TTimed query = TimedQuery(socket, "127.0.0.1", ClosedPort());
    EXPECT_EQ(query.reply, "");
    EXPECT_LT(query.took, milliseconds(kQueryTimeoutMs));
    EXPECT_FALSE(socket.Active());
}

TEST(ExchangeQuery, AddressesThatReachNoServerSendNothing) {
    for (const char* host : {"", "0.0.0.0", "255.255.255.255", "192.0.2.456"}) {
        TUdpSocket socket;
        const TTimed query = TimedQuery(socket, host, "27015");
        EXPECT_EQ(query.reply, "") << host;
        EXPECT_LT(query.took, milliseconds(kQueryTimeoutMs)) << host;
        EXPECT_FALSE(socket.Active()) << host;
    }
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", ""), "");  // port 0
}

TEST(ExchangeQuery, BadPortTextThrowsAndSendsNothing) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    EXPECT_THROW(ExchangeQuery(socket, "127.0.0.1", "abc"), EConvertError);
    EXPECT_THROW(ExchangeQuery(socket, "127.0.0.1", "70000"), EPortRangeError);
    EXPECT_TRUE(socket.Active());
    EXPECT_FALSE(socket.Connected());
    // The next good query recovers.
    EXPECT_FALSE(ExchangeQuery(socket, "127.0.0.1", Port(server)).empty());
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ExchangeQuery, ChallengesAreAnsweredUpToThreeTimes) {
    const std::string reply = MakeModernReply({});
    for (int rounds = 1; rounds <= 3; ++rounds) {
        TFixtureServer server(Fixture::ChallengeThenAnswer(rounds, reply));
        TUdpSocket socket;
        EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), reply) << rounds;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(rounds + 1));
        // Each answer is the request with the last challenge's bytes appended as they came.
        EXPECT_EQ(requests[1], kRequest + Bytes("\x0A\x08\x5E\x00"));
    }
}

TEST(ExchangeQuery, EndlessChallengesAreUnanswered) {
    TFixtureServer server(Fixture::ChallengeThenAnswer(1000, MakeModernReply({})));
    TUdpSocket socket;
    const TTimed query = TimedQuery(socket, "127.0.0.1", Port(server));
    EXPECT_EQ(query.reply, "");
    EXPECT_EQ(server.Requests().size(), 4u);
    EXPECT_FALSE(socket.Active());
}

TEST(ExchangeQuery, TwoRepliesReportTheFirstAndTheNextQueryItsOwn) {
    const std::string first = MakeModernReply({.Name = "first"});
    const std::string second = MakeOldReply({.Name = "second"});
    TFixtureServer server(Fixture::AnswerTwice(first, second));
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), first);
    ASSERT_TRUE(server.WaitForRequests(1, 1000));
    std::this_thread::sleep_for(milliseconds(50));  // let the second reply land in the queue
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), first);
}

TEST(ExchangeQuery, ALateReplyIsNotTakenForTheNextAnswer) {
    const std::string late = MakeOldReply({.Name = "late"});
    TFixtureServer server([&](const std::string&, int index) {
        if (index == 0) {
            return std::vector<TFixtureAction>{{late, kQueryTimeoutMs + 200}};
        }
        return std::vector<TFixtureAction>{};
    });
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), "");
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), "");
}

TEST(ExchangeQuery, StaleDatagramsAreDiscardedBeforeTheRequest) {
    const std::string fresh = MakeOldReply({.Name = "fresh"});
    TFixtureServer server(Fixture::AnswerLate(100, fresh));
    TUdpSocket socket;
    ASSERT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), fresh);
    server.SendToLastPeer(MakeOldReply({.Name = "stale"}));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), fresh);
}

TEST(ExchangeQuery, NonRepliesAreIgnoredUntilTheReply) {
    const std::string reply = MakeOldReply({});
    TFixtureServer server([&](const std::string&, int) {
        return std::vector<TFixtureAction>{
            {""},                                         // zero-length datagram
            {Bytes("\0\xFF\xFF\xFFm")},                   // first byte 0
            {Bytes("\xFF\xFF\xFF\xFF")},                  // header only
            {Bytes("\xFE\xFF\xFF\xFF\x01\x00\x00\x00")},  // a fragment of a split reply
            {Bytes("\xFF\xFF\xFF\xFF\x41\x01")},          // a challenge cut short
            {"garbage"},
            {reply},
        };
    });
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), reply);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ExchangeQuery, AReplyFromAnotherPortIsNeverSeen) {
    TFixtureServer server(Fixture::AnswerFromOtherPort(MakeOldReply({})));
    TUdpSocket socket;
    EXPECT_EQ(ExchangeQuery(socket, "127.0.0.1", Port(server)), "");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ClassifyDatagram, Kinds) {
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
    EXPECT_EQ(ClassifyDatagram(Bytes("\xFF\xFF\xFF\xFF"
                                     "A\x0A\x08\x5E\xEA\x99"))
                  .Challenge,
              Bytes("\x0A\x08\x5E\xEA"));
}

}  // namespace
