// SPDX-License-Identifier: MIT
// Many servers over one socket against fixture servers on 127.0.0.1: what each target's outcome
// says, and what went on the wire.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/QueryBatch.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"

namespace {

using namespace std::chrono;

constexpr std::uint32_t kLoopback = 0x7F000001;
// Short, so that the silent servers end soon; every wait of the batch is bounded by it.
constexpr TQueryOptions kQuick{400, 0};

std::string Port(const TFixtureServer& server) {
    return std::to_string(server.Port());
}

// A host text and a port text as the command line reads them (the port box's rules).
TBatchTarget Named(std::string_view host, std::string_view port) {
    return TBatchTarget::Of(ReadHostAndPort(host, port));
}

TBatchTarget At(const TFixtureServer& server) {
    return Named("127.0.0.1", Port(server));
}

// Runs the batch and checks that every target's outcome came, once; returns them in target order.
std::vector<TBatchOutcome> RunBatch(const std::vector<TBatchTarget>& targets,
                                    TBatchOptions options = {kQuick},
                                    THostLookup lookup = nullptr) {
    TQueryBatch batch(options);
    batch.SetHostLookup(lookup ? std::move(lookup) : [](const std::string&) {
        ADD_FAILURE() << "a look-up that the test did not expect";
        return std::optional<std::uint32_t>();
    });
    std::vector<std::optional<TBatchOutcome>> came(targets.size());
    batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        ASSERT_LT(index, came.size());
        ASSERT_NE(outcome, nullptr);
        EXPECT_FALSE(came[index].has_value()) << "a second outcome for target " << index;
        came[index] = *outcome;
    });
    std::vector<TBatchOutcome> outcomes;
    for (std::size_t index = 0; index < came.size(); ++index) {
        EXPECT_TRUE(came[index].has_value()) << "no outcome for target " << index;
        outcomes.push_back(came[index].value_or(TBatchOutcome{}));
    }
    return outcomes;
}

// Of an outcome's information (std::optional) or its players and rules (TBoxed) alike.
template <typename TResultHolder>
std::string ReplyOf(const TResultHolder& result) {
    return result && result->IsAnswered() ? std::string(result->Reply()) : std::string();
}

template <typename TResultHolder>
std::optional<TQueryFailure> FailureOf(const TResultHolder& result) {
    if (!result || result->IsAnswered()) {
        return std::nullopt;
    }
    return result->Failure();
}

// A refused port: Linux names the refused peer at once. WinSock's report does not always say
// whom it refused (wine never does), and then the server runs to its time-out.
template <typename TResultHolder>
void ExpectRefused(const TResultHolder& result, const std::string& name) {
#ifdef _WIN32
    EXPECT_TRUE(FailureOf(result) == TQueryFailure::Refused ||
                FailureOf(result) == TQueryFailure::Timeout)
        << name;
#else
    EXPECT_EQ(FailureOf(result), TQueryFailure::Refused) << name;
#endif
}

enum class TServerKind { Answering, OldReply, Challenging, Splitting, Silent, Refused };

struct TMixCase {
    const char* Name;
    TServerKind Kind;
};

// One server of each kind, several times over and interleaved, asked in one run.
TEST(QueryBatch, ManyServersMixedEachGetTheirOwnOutcome) {
    const TMixCase cases[] = {
        {"answering", TServerKind::Answering},     {"old reply", TServerKind::OldReply},
        {"challenging", TServerKind::Challenging}, {"splitting", TServerKind::Splitting},
        {"silent", TServerKind::Silent},           {"refused", TServerKind::Refused},
    };
    constexpr int kRounds = 4;
    std::vector<std::unique_ptr<TFixtureServer>> servers;
    std::vector<TBatchTarget> targets;
    std::vector<std::string> names;
    std::vector<std::string> expected;  // the reply, or "" for none
    const std::string refusedPort = std::to_string(UnusedLoopbackPort());
    for (int round = 0; round < kRounds; ++round) {
        for (const TMixCase& mix : cases) {
            const std::string name = std::string(mix.Name) + " #" + std::to_string(round);
            // Each server's reply names it, so that a reply given to the wrong target shows.
            const std::string modern = MakeModernReply({.Name = name});
            std::string reply;
            TFixtureScript script;
            switch (mix.Kind) {
                case TServerKind::Answering:
                    reply = modern;
                    script = Fixture::Answer(reply);
                    break;
                case TServerKind::OldReply:
                    reply = MakeOldReply({.Name = name});
                    script = Fixture::Answer(reply);
                    break;
                case TServerKind::Challenging:
                    reply = modern;
                    script = Fixture::ChallengeThenAnswer(2, reply);
                    break;
                case TServerKind::Splitting:
                    reply = MakeModernReply({.Name = name, .Keywords = std::string(3000, 'k')});
                    script =
                        Fixture::Serve({.Info = reply, .Players = {}, .Rules = {}, .SplitInto = 3});
                    break;
                case TServerKind::Silent:
                    script = Fixture::Silent();
                    break;
                case TServerKind::Refused:
                    break;
            }
            if (script) {
                servers.push_back(std::make_unique<TFixtureServer>(script));
                targets.push_back(At(*servers.back()));
            } else {
                targets.push_back(Named("127.0.0.1", refusedPort));
            }
            names.push_back(name);
            expected.push_back(reply);
        }
    }
    // The refused port is listed once a round: the rounds after the first are its duplicates.
    const std::vector<TBatchOutcome> outcomes = RunBatch(targets);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TBatchOutcome& outcome = outcomes[i];
        EXPECT_FALSE(outcome.InputError) << names[i];
        EXPECT_EQ(outcome.AddressText(), "127.0.0.1:" + std::to_string(targets[i].Port))
            << names[i];
        if (!expected[i].empty()) {
            EXPECT_EQ(ReplyOf(outcome.Info), expected[i]) << names[i];
        } else if (std::to_string(targets[i].Port) == refusedPort) {
            ExpectRefused(outcome.Info, names[i]);
        } else {
            EXPECT_EQ(FailureOf(outcome.Info), TQueryFailure::Timeout) << names[i];
        }
        EXPECT_FALSE(outcome.Players) << names[i];
        EXPECT_FALSE(outcome.Rules) << names[i];
    }
    // One socket asked them all, each once (a challenge's answer is a second request).
    std::set<std::uint16_t> sourcePorts;
    for (const auto& server : servers) {
        EXPECT_FALSE(server->Requests().empty());
        for (const std::uint16_t port : server->RequestPorts()) {
            sourcePorts.insert(port);
        }
    }
    EXPECT_EQ(sourcePorts.size(), 1u);
}

TEST(QueryBatch, AReplyFromAnotherPortIsIgnored) {
    const std::string reply = MakeOldReply({});
    TFixtureServer spoofed(Fixture::AnswerFromOtherPort(reply));
    TFixtureServer honest(Fixture::Answer(reply));
    const auto outcomes = RunBatch({At(spoofed), At(honest)});
    EXPECT_EQ(FailureOf(outcomes[0].Info), TQueryFailure::Timeout);
    EXPECT_EQ(ReplyOf(outcomes[1].Info), reply);
}

TEST(QueryBatch, RetriesResendToTheSilentOnly) {
    TFixtureServer silent(Fixture::Silent());
    TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    const auto outcomes = RunBatch({At(silent), At(answering)}, {{200, 2}});
    EXPECT_EQ(FailureOf(outcomes[0].Info), TQueryFailure::Timeout);
    EXPECT_TRUE(outcomes[1].Info->IsAnswered());
    EXPECT_EQ(silent.Requests().size(), 3u);
    EXPECT_EQ(answering.Requests().size(), 1u);
}

TEST(QueryBatch, HostNamesGoThroughTheLookupOnceEach) {
    const std::string reply = MakeOldReply({});
    TFixtureServer server(Fixture::Answer(reply));
    std::mutex mutex;
    std::map<std::string, int> asked;
    const auto lookup = [&](const std::string& name) -> std::optional<std::uint32_t> {
        {
            const std::lock_guard lock(mutex);
            ++asked[name];
        }
        if (name == "game.test") {
            return kLoopback;
        }
        if (name == "zero.test") {
            return 0u;
        }
        return std::nullopt;
    };
    // Names are told apart as the DNS tells them: in any case, with or without the root's dot.
    const auto outcomes =
        RunBatch({Named("game.test", Port(server)), Named("nowhere.test", Port(server)),
                  Named("zero.test", Port(server)), Named("Game.Test.", Port(server))},
                 {kQuick}, lookup);
    EXPECT_EQ(ReplyOf(outcomes[0].Info), reply);
    EXPECT_EQ(outcomes[0].AddressText(), "127.0.0.1:" + Port(server));
    EXPECT_EQ(FailureOf(outcomes[1].Info), TQueryFailure::HostNotFound);
    EXPECT_EQ(outcomes[1].AddressText(), "");
    EXPECT_EQ(FailureOf(outcomes[2].Info), TQueryFailure::BadAddress);
    EXPECT_EQ(ReplyOf(outcomes[3].Info), reply);
    EXPECT_EQ(asked, (std::map<std::string, int>{
                         {"game.test", 1}, {"nowhere.test", 1}, {"zero.test", 1}}));
}

TEST(QueryBatch, ASlowLookupDelaysOnlyTheServersItNames) {
    TFixtureServer slowServer(Fixture::Answer(MakeOldReply({.Name = "slow"})));
    TFixtureServer first(Fixture::Answer(MakeOldReply({.Name = "first"})));
    TFixtureServer second(Fixture::Answer(MakeOldReply({.Name = "second"})));
    std::atomic<bool> othersAskedFirst{false};
    // The slow name answers only once the servers listed after it have been asked (or, should
    // they never be, after a bounded wait: then the expectation below fails).
    const auto lookup = [&](const std::string&) -> std::optional<std::uint32_t> {
        othersAskedFirst = first.WaitForRequests(1, 5000) && second.WaitForRequests(1, 5000);
        return kLoopback;
    };
    const auto outcomes = RunBatch(
        {Named("slow.test", Port(slowServer)), At(first), Named("127.0.0.1", Port(second))},
        {kQuick}, lookup);
    EXPECT_TRUE(othersAskedFirst);
    EXPECT_EQ(ReplyOf(outcomes[0].Info), MakeOldReply({.Name = "slow"}));
    EXPECT_EQ(ReplyOf(outcomes[1].Info), MakeOldReply({.Name = "first"}));
    EXPECT_EQ(ReplyOf(outcomes[2].Info), MakeOldReply({.Name = "second"}));
}

TEST(QueryBatch, ABadPortTextIsThatServersInputErrorAndSendsNothing) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    const struct {
        const char* Name;
        const char* Port;
        TAddressFault Fault;
    } cases[] = {
        {"not a number", "abc", TAddressFault::BadPort},
        {"beyond 65535", "70000", TAddressFault::PortRange},
    };
    std::vector<TBatchTarget> targets;
    for (const auto& bad : cases) {
        targets.push_back(Named("127.0.0.1", bad.Port));
        targets.push_back(Named("named.test", bad.Port));  // not looked up either
    }
    targets.push_back(At(server));
    const auto outcomes = RunBatch(targets);
    for (std::size_t i = 0; i + 1 < targets.size(); ++i) {
        const auto& bad = cases[i / 2];
        EXPECT_EQ(outcomes[i].InputError, bad.Fault) << bad.Name;
        EXPECT_FALSE(outcomes[i].Info) << bad.Name;
        EXPECT_EQ(outcomes[i].AddressText(), "") << bad.Name;
    }
    EXPECT_TRUE(outcomes.back().Info->IsAnswered());
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(QueryBatch, AddressesThatReachNoServerSendNothing) {
    const struct {
        const char* Name;
        const char* Host;
        const char* Port;
    } cases[] = {
        {"empty host", "", "27015"},
        {"any address", "0.0.0.0", "27015"},
        {"broadcast", "255.255.255.255", "27015"},
        {"bad number form", "192.0.2.456", "27015"},
        {"port 0", "127.0.0.1", "0"},
        {"empty port", "127.0.0.1", ""},
        {"NUL in the host", "127.0.0.1\0x", "27015"},
        {"a colon and no port", "127.0.0.1:", {}},
        {"unclosed bracket", "[::1", {}},
        {"no IPv6 address in brackets", "[127.0.0.1]", {}},
    };
    std::vector<TBatchTarget> targets;
    for (const auto& bad : cases) {
        targets.push_back(bad.Port ? Named(bad.Host, bad.Port)
                                   : TBatchTarget::Of(ReadTarget(bad.Host)));
    }
    targets[6] = Named(std::string_view("127.0.0.1\0x", 11), "27015");
    const auto outcomes = RunBatch(targets);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_FALSE(outcomes[i].InputError) << cases[i].Name;
        EXPECT_EQ(FailureOf(outcomes[i].Info), TQueryFailure::BadAddress) << cases[i].Name;
        EXPECT_EQ(outcomes[i].AddressText(), "") << cases[i].Name;
    }
}

TEST(QueryBatch, DuplicatesAreAskedOnceAndEachGetsTheAnswer) {
    const std::string reply = MakeModernReply({});
    TFixtureServer server(Fixture::ChallengeThenAnswer(1, reply));
    TFixtureServer silent(Fixture::Silent());
    const auto outcomes = RunBatch(
        {At(server), At(silent), At(server), Named("0x7F000001", Port(server)), At(silent)});
    for (const std::size_t i : {0u, 2u, 3u}) {
        EXPECT_EQ(ReplyOf(outcomes[i].Info), reply) << i;
        EXPECT_EQ(outcomes[i].AddressText(), "127.0.0.1:" + Port(server)) << i;
    }
    EXPECT_EQ(FailureOf(outcomes[1].Info), TQueryFailure::Timeout);
    EXPECT_EQ(FailureOf(outcomes[4].Info), TQueryFailure::Timeout);
    EXPECT_EQ(server.Requests().size(), 2u);  // the request and the answer to its challenge
    EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST(QueryBatch, PlayersAndRulesFollowAnAnsweredInfo) {
    const std::string info = MakeModernReply({});
    const std::string players = MakePlayersReply(SamplePlayers());
    const std::string rules = MakeRulesReply(SampleRules());
    TFixtureServer whole(Fixture::Serve(
        {.Info = info, .Players = players, .Rules = rules, .Challenge = true, .SplitInto = 0}));
    TFixtureServer split(Fixture::Serve(
        {.Info = info, .Players = players, .Rules = rules, .Challenge = false, .SplitInto = 2}));
    TFixtureServer noRules(Fixture::Serve({.Info = info, .Players = players, .Rules = {}}));
    TFixtureServer silent(Fixture::Silent());
    const auto outcomes =
        RunBatch({At(whole), At(split), At(noRules), At(silent)}, {kQuick, true, true});
    for (const std::size_t i : {0u, 1u}) {
        EXPECT_EQ(ReplyOf(outcomes[i].Info), info) << i;
        EXPECT_EQ(ReplyOf(outcomes[i].Players), players) << i;
        EXPECT_EQ(ReplyOf(outcomes[i].Rules), rules) << i;
    }
    EXPECT_EQ(ReplyOf(outcomes[2].Players), players);
    EXPECT_EQ(FailureOf(outcomes[2].Rules), TQueryFailure::Timeout);
    // Nothing more is asked of a server whose information did not come.
    EXPECT_EQ(FailureOf(outcomes[3].Info), TQueryFailure::Timeout);
    EXPECT_FALSE(outcomes[3].Players);
    EXPECT_FALSE(outcomes[3].Rules);
    EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST(QueryBatch, AnEmptyListEndsAtOnce) {
    EXPECT_TRUE(RunBatch({}).empty());
}

}  // namespace

// Targets at many loopback addresses, all heard by one server that never answers.
std::vector<TBatchTarget> SilentCrowd(const TFixtureServer& sink, int count) {
    std::vector<TBatchTarget> targets;
    targets.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        targets.push_back(
            Named("127.0." + std::to_string(1 + i / 250) + '.' + std::to_string(1 + i % 250),
                  Port(sink)));
    }
    return targets;
}

TEST(QueryBatch, AQuestionsClockStartsWhenItsRequestLeaves) {
    // The players question of the first server waits in the send queue behind a thousand
    // silent servers, paced by the smallest receive buffer: longer than its own time.
    TFixtureServer server(Fixture::Serve(
        {.Info = MakeModernReply({}), .Players = MakePlayersReply(SamplePlayers()), .Rules = {}}));
    TFixtureServer sink(Fixture::Silent(), 0, TFixtureBind::AnyAddress);
    std::vector<TBatchTarget> targets{At(server)};
    const std::vector<TBatchTarget> crowd = SilentCrowd(sink, 1000);
    targets.insert(targets.end(), crowd.begin(), crowd.end());
    TBatchOptions options{{250, 0}, true};
    options.ReceiveBufferBytes = 0;
    const auto start = steady_clock::now();
    const auto outcomes = RunBatch(targets, options);
    ASSERT_GT(steady_clock::now() - start, milliseconds(250)) << "the queue was not long enough";
    EXPECT_TRUE(outcomes[0].Info->IsAnswered());
    EXPECT_EQ(ReplyOf(outcomes[0].Players), MakePlayersReply(SamplePlayers()));
    EXPECT_EQ(FailureOf(outcomes.back().Info), TQueryFailure::Timeout);
}

// At a rate, the requests reach the servers evenly spaced: 300 silent servers at 1,000 a second
// take 0.3 s to ask, with no 20 ms holding more than its share and a burst's worth, and each
// question still has its whole time from its own first send.
TEST(QueryBatch, ARateSpreadsTheSendsAsTheServersSeeThem) {
    TFixtureServer sink(Fixture::Silent(), 0, TFixtureBind::AnyAddress);
    const std::vector<TBatchTarget> targets = SilentCrowd(sink, 300);
    TBatchOptions options{{200, 0}};
    options.SendsPerSecond = 1000;
    const auto start = steady_clock::now();
    const auto outcomes = RunBatch(targets, options);
    const auto took = steady_clock::now() - start;
    for (const TBatchOutcome& outcome : outcomes) {
        EXPECT_EQ(FailureOf(outcome.Info), TQueryFailure::Timeout);
    }
    ASSERT_TRUE(sink.WaitForRequests(targets.size(), 1000));
    const std::vector<steady_clock::time_point> times = sink.RequestTimes();
    ASSERT_EQ(times.size(), targets.size());
    EXPECT_GE(times.back() - times.front(), milliseconds(280)) << "sent faster than the rate";
    // Each question timed out 200 ms after its own send, not after the batch's start.
    EXPECT_GE(took, milliseconds(480));
    EXPECT_LT(took, milliseconds(1500));
    constexpr auto kWindow = milliseconds(20);
    constexpr std::size_t kMost = 20 * 12 / 10 + 2;  // 1.2 of 20 ms's share, and a burst
    for (std::size_t first = 0, end = 0; first < times.size(); ++first) {
        while (end < times.size() && times[end] - times[first] < kWindow) {
            ++end;
        }
        EXPECT_LE(end - first, kMost) << "from request " << first;
    }
}

// Three thousand refused servers leave their timers behind them, enough that the queue of timers
// is pruned more than once; the silent servers among them still re-send once and time out. (A
// system that limits its port-unreachable reports, net.ipv4.icmp_msgs_per_sec, lets some of the
// refused run to their time-out instead.)
TEST(QueryBatch, PruningStaleTimersKeepsEveryLiveOne) {
    TFixtureServer sink(Fixture::Silent(), 0, TFixtureBind::AnyAddress);
    const std::string closed = std::to_string(UnusedLoopbackPort());
    std::vector<TBatchTarget> targets;
    targets.reserve(4000);
    for (int i = 0; i < 4000; ++i) {
        targets.push_back(
            Named("127.0." + std::to_string(1 + i / 250) + '.' + std::to_string(1 + i % 250),
                  i % 4 == 0 ? Port(sink) : closed));
    }
    const auto outcomes = RunBatch(targets, {{400, 1}});
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (i % 4 == 0) {
            EXPECT_EQ(FailureOf(outcomes[i].Info), TQueryFailure::Timeout) << i;
        } else {
            const auto why = FailureOf(outcomes[i].Info);
            EXPECT_TRUE(why == TQueryFailure::Refused || why == TQueryFailure::Timeout) << i;
        }
    }
    EXPECT_TRUE(sink.WaitForRequests(2 * 1000, 1000)) << "a silent server was not asked again";
}

TEST(QueryBatch, ABombFloodCostsOnlyTheServerThatSendsIt) {
    // Each request to it is answered with thousands of one-fragment compressed answers that
    // each declare 1 MiB: decompressed in full, they would take the whole batch's time.
    TFixtureServer bomber([](const std::string&, int) {
        std::vector<TFixtureAction> bombs;
        for (std::uint32_t i = 0; i < 3000; ++i) {
            bombs.push_back({CompressionBomb(i)});
        }
        return bombs;
    });
    const std::string info = MakeModernReply({});
    const std::string rules = MakeRulesReply(SampleRules());
    std::vector<std::unique_ptr<TFixtureServer>> honest;
    std::vector<TBatchTarget> targets{At(bomber)};
    for (int i = 0; i < 40; ++i) {
        honest.push_back(std::make_unique<TFixtureServer>(Fixture::Serve(
            {.Info = info, .Players = {}, .Rules = rules, .Challenge = true, .SplitInto = 2})));
        targets.push_back(At(*honest.back()));
    }
    const auto start = steady_clock::now();
    const auto outcomes = RunBatch(targets, {{1000, 0}, false, true});
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
    EXPECT_TRUE(FailureOf(outcomes[0].Info).has_value());
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_EQ(ReplyOf(outcomes[i].Info), info) << i;
        EXPECT_EQ(ReplyOf(outcomes[i].Rules), rules) << i;
    }
}

TEST(QueryBatch, OverTheSplitBudgetTheLargestHolderLosesItsAnswers) {
    // One server sends four answers of fourteen fragments out of fifteen each, never finishing
    // one; another's two-fragment answer is under way meanwhile. Past the batch's budget, only
    // the first pays.
    const std::string big = MakeOldReply({.Name = std::string(1100 * 15, 'x')});
    TFixtureServer hoarder([&](const std::string&, int) {
        std::vector<TFixtureAction> fragments;
        for (std::uint32_t id = 1; id <= 4; ++id) {
            const std::vector<std::string> all = SplitSource(big, 15, id);
            for (std::size_t i = 0; i + 1 < all.size(); ++i) {
                fragments.push_back({all[i]});
            }
        }
        return fragments;
    });
    const std::string reply = MakeOldReply({.Name = "patient"});
    TFixtureServer patient([&](const std::string&, int) {
        const std::vector<std::string> halves = SplitSource(reply, 2, 9);
        return std::vector<TFixtureAction>{{halves[0]}, {halves[1], 150}};
    });
    TBatchOptions options{{600, 0}};
    options.SplitBudgetBytes = 32 * 1024;
    const auto outcomes = RunBatch({At(patient), At(hoarder)}, options);
    EXPECT_EQ(ReplyOf(outcomes[0].Info), reply);
    EXPECT_EQ(FailureOf(outcomes[1].Info), TQueryFailure::SplitIncomplete);
}

TEST(QueryBatch, AStopEndsEveryOpenQuestionAndKeepsWhatCame) {
    const std::string info = MakeModernReply({});
    TFixtureServer answering(Fixture::Serve({.Info = info, .Players = {}, .Rules = {}}));
    TFixtureServer silent(Fixture::Silent());
    std::atomic<bool> stop{false};
    TBatchOptions options{{5000, 0}, true};
    options.StopFlag = &stop;
    std::thread stopper([&] {
        answering.WaitForRequests(2, 5000);  // the information and the players' first round
        silent.WaitForRequests(1, 5000);
        std::this_thread::sleep_for(milliseconds(50));
        stop = true;
    });
    const auto start = steady_clock::now();
    const auto outcomes = RunBatch({At(answering), At(silent)}, options);
    const auto took = steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, milliseconds(1000));
    EXPECT_EQ(ReplyOf(outcomes[0].Info), info);
    EXPECT_EQ(FailureOf(outcomes[0].Players), TQueryFailure::Interrupted);
    EXPECT_EQ(FailureOf(outcomes[1].Info), TQueryFailure::Interrupted);
}

TEST(QueryBatch, AServersBudgetBoundsAllItsQuestionsTogether) {
    const std::string info = MakeModernReply({});
    const std::string players = MakePlayersReply(SamplePlayers());
    // The information at once, the players only after 300 ms.
    TFixtureServer server([&](const std::string& request, int) {
        if (request.size() > 4 && request[4] == 'T') {
            return std::vector<TFixtureAction>{{info}};
        }
        return std::vector<TFixtureAction>{{players, 300}};
    });
    TBatchOptions options{{1000, 0}, true};
    options.ServerBudgetMs = 200;
    const auto start = steady_clock::now();
    const auto outcomes = RunBatch({At(server)}, options);
    EXPECT_LT(steady_clock::now() - start, milliseconds(290));
    EXPECT_EQ(ReplyOf(outcomes[0].Info), info);
    EXPECT_EQ(FailureOf(outcomes[0].Players), TQueryFailure::Timeout);
}

TEST(QueryBatch, ARequestLostOnTheWayIsSentAgainWithinTheBound) {
    const std::string reply = MakeOldReply({});
    // Loses the first request, as a lossy network would.
    TFixtureServer lossy([&](const std::string&, int index) {
        return index == 0 ? std::vector<TFixtureAction>{} : std::vector<TFixtureAction>{{reply}};
    });
    TFixtureServer prompt(Fixture::Answer(reply));
    const auto start = steady_clock::now();
    const auto outcomes = RunBatch({At(lossy), At(prompt)}, {{600, 2}});
    EXPECT_LT(steady_clock::now() - start, milliseconds(600));
    ASSERT_TRUE(outcomes[0].Info->IsAnswered());
    EXPECT_EQ(outcomes[0].Info->Sends(), 2u);
    // The re-send left from a port of its own, so the answer names it: the ping is its round
    // trip, not the time since the lost first send.
    ASSERT_TRUE(outcomes[0].Info->Ping());
    EXPECT_EQ(outcomes[0].Info->PingFrom(), TPingSource::Answer);
    EXPECT_LT(*outcomes[0].Info->Ping(), milliseconds(150));
    EXPECT_GE(outcomes[0].Info->AnsweredAfter(), milliseconds(200));
    EXPECT_EQ(outcomes[1].Info->Sends(), 1u);
    EXPECT_TRUE(outcomes[1].Info->Ping());
    // Each send of the schedule leaves from a port of its own.
    const auto ports = lossy.RequestPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], ports[1]);
}

// Servers far away, made by waiting before each datagram they send, whatever else they are
// sending: the ping is the true round trip after any number of re-sends.
TEST(QueryBatch, FarServersGetTheirTrueRoundTripAfterReSends) {
    const std::string reply = MakeModernReply({});
    const std::string challenge("\xFF\xFF\xFF\xFF\x41\x11\x22\x33\x44", 9);
    TFixtureServer far(Fixture::AnswerLate(700, reply));
    TFixtureServer challenging([&](const std::string& request, int) {
        const bool challenged =
            request.size() >= 4 && request.substr(request.size() - 4) == challenge.substr(5);
        return std::vector<TFixtureAction>{{challenged ? reply : challenge, 400}};
    });
    const auto outcomes = RunBatch({At(far), At(challenging)}, {{1000, 2}});
    const struct {
        const char* Name;
        const std::optional<TQueryResult>& Info;
        milliseconds RoundTrip;
        TPingSource From;
    } cases[] = {
        {"700 ms away", outcomes[0].Info, 700ms, TPingSource::Answer},
        {"challenge and answer 400 ms each", outcomes[1].Info, 400ms, TPingSource::Challenge},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.Info && c.Info->IsAnswered()) << c.Name;
        ASSERT_TRUE(c.Info->Ping()) << c.Name;
        EXPECT_GE(*c.Info->Ping(), c.RoundTrip) << c.Name;
        EXPECT_LT(*c.Info->Ping(), c.RoundTrip + 60ms) << c.Name;
        EXPECT_EQ(c.Info->PingFrom(), c.From) << c.Name;
    }
    EXPECT_GE(outcomes[1].Info->AnsweredAfter(), 800ms);
}

// A name's look-up counts against its server's bound: one still running then ends that server,
// and the batch returns within the bound whatever the resolver does.
TEST(QueryBatch, ALookupStillRunningAtTheBoundEndsItsServerInTime) {
    TFixtureServer prompt(Fixture::Answer(MakeOldReply({})));
    // Captures nothing: it outlives the batch.
    const auto stuck = [](const std::string&) -> std::optional<std::uint32_t> {
        std::this_thread::sleep_for(3s);
        return kLoopback;
    };
    TBatchOptions budgeted{{1000, 0}};
    budgeted.ServerBudgetMs = 200;
    const struct {
        const char* Name;
        TBatchOptions Options;
        milliseconds Bound;
    } cases[] = {
        {"a server's budget", budgeted, 200ms},
        {"a question's time", TBatchOptions{{250, 0}}, 250ms},
    };
    for (const auto& c : cases) {
        const auto start = steady_clock::now();
        const auto outcomes =
            RunBatch({Named("slow.test", Port(prompt)), At(prompt)}, c.Options, stuck);
        const auto took = steady_clock::now() - start;
        EXPECT_GE(took, c.Bound) << c.Name;
        EXPECT_LT(took, c.Bound + 150ms) << c.Name;
        EXPECT_EQ(FailureOf(outcomes[0].Info), TQueryFailure::LookupTimeout) << c.Name;
        EXPECT_TRUE(outcomes[1].Info->IsAnswered()) << c.Name;
    }
}

// A resolver that stops at the deadline it is given (c-ares does) gives up at the server's own
// bound: the server ends as a look-up past its bound, never as a name not found.
TEST(QueryBatch, AResolverGivingUpAtTheBoundIsALookupTimeout) {
    TFixtureServer prompt(Fixture::Answer(MakeOldReply({})));
    TBatchOptions options{{1000, 0}};
    options.ServerBudgetMs = 200;
    TQueryBatch batch(options);
    batch.SetResolver([](const std::string&, steady_clock::time_point deadline) {
        std::this_thread::sleep_until(deadline);
        return TResolveOutcome{TResolveStatus::TimedOut, {}};
    });
    for (int round = 0; round < 5; ++round) {
        std::vector<TBatchOutcomePtr> came(2);
        batch.Run(
            {Named("slow.test", Port(prompt)), At(prompt)},
            [&](std::size_t index, const TBatchOutcomePtr& outcome) { came[index] = outcome; });
        ASSERT_NE(came[0], nullptr);
        EXPECT_EQ(FailureOf(came[0]->Info), TQueryFailure::LookupTimeout) << round;
        EXPECT_TRUE(came[1] && came[1]->Info->IsAnswered()) << round;
    }
}

TEST(QueryBatch, TargetsOfOneServerShareOneOutcome) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    const std::vector<TBatchTarget> targets(1000, At(server));
    std::vector<TBatchOutcomePtr> came(targets.size());
    TQueryBatch batch({kQuick});
    batch.Run(targets,
              [&](std::size_t index, const TBatchOutcomePtr& outcome) { came[index] = outcome; });
    ASSERT_NE(came[0], nullptr);
    for (const TBatchOutcomePtr& outcome : came) {
        EXPECT_EQ(outcome, came[0]);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(QueryBatch, BothFamiliesInOneRun) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows program asks over IPv4 alone";
#else
    const std::string v4Reply = MakeOldReply({.Name = "four"});
    const std::string v6Reply = MakeModernReply({.Name = "six"});
    TFixtureServer v4(Fixture::Answer(v4Reply));
    TFixtureServer v6(Fixture::ChallengeThenAnswer(1, v6Reply), 0, TFixtureBind::LoopbackIPv6);
    TFixtureServer v6Split(
        Fixture::Serve({.Info = v6Reply, .Players = {}, .Rules = {}, .SplitInto = 3}), 0,
        TFixtureBind::LoopbackIPv6);
    TFixtureServer v6Silent(Fixture::Silent(), 0, TFixtureBind::LoopbackIPv6);
    const std::string closed = std::to_string(UnusedLoopbackPort());
    const auto outcomes =
        RunBatch({At(v4), Named("::1", Port(v6)), Named("[::1]", Port(v6)),  // the same server
                  Named("::1", Port(v6Split)), Named("::1", Port(v6Silent)), Named("::1", closed)});
    EXPECT_EQ(ReplyOf(outcomes[0].Info), v4Reply);
    for (const std::size_t i : {1u, 2u, 3u}) {
        EXPECT_EQ(ReplyOf(outcomes[i].Info), v6Reply) << i;
    }
    EXPECT_EQ(outcomes[1].AddressText(), "[::1]:" + Port(v6));
    EXPECT_EQ(v6.Requests().size(), 2u);  // the request and the answer to its challenge
    EXPECT_EQ(FailureOf(outcomes[4].Info), TQueryFailure::Timeout);
    EXPECT_EQ(FailureOf(outcomes[5].Info), TQueryFailure::Refused);
#endif
}
