// SPDX-License-Identifier: MIT
// libostrevan through its installed interface alone, linked as other programs link it (the
// shared library), against stand-in servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ostrevan/ostrevan.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/GameReplies.h"
#include "stand-in/ReplyWriter.h"

using namespace std::chrono_literals;

namespace {

std::string At(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A whole stand-in server: the information, the players and the rules, each after a challenge
// round where servers give one.
TFixtureScript Serving(std::string info, std::string players = {}, std::string rules = {},
                       bool challenge = false) {
    Fixture::TFixtureServe serve;
    serve.Info = std::move(info);
    serve.Players = std::move(players);
    serve.Rules = std::move(rules);
    serve.Challenge = challenge;
    return Fixture::Serve(serve);
}

// Quick for the servers that never answer; the answering ones answer within it by far.
ostrevan::Options Quick() {
    ostrevan::Options options;
    options.timeout = 300ms;
    return options;
}

TEST(Library, VersionIsTheHeaders) {
    EXPECT_STREQ(ostrevan::version(), OSTREVAN_VERSION);
    EXPECT_EQ(std::to_string(OSTREVAN_VERSION_MAJOR) + "." +
                  std::to_string(OSTREVAN_VERSION_MINOR) + "." +
                  std::to_string(OSTREVAN_VERSION_PATCH),
              OSTREVAN_VERSION);
}

TEST(Library, InfoOfAStandInAfterItsChallenge) {
    TFixtureInfo sent;
    sent.GamePort = 27016;
    sent.Keywords = "secure,casual";
    const TFixtureServer server(Serving(MakeModernReply(sent), {}, {}, true));

    const ostrevan::Report report = ostrevan::info(" " + At(server.Port()) + " ");
    EXPECT_EQ(report.target, At(server.Port()));
    EXPECT_EQ(report.address, At(server.Port()));
    EXPECT_EQ(report.error, "");
    ASSERT_TRUE(report.ping_ms.has_value());
    EXPECT_GT(*report.ping_ms, 0);
    EXPECT_LT(*report.ping_ms, 1000);
    EXPECT_EQ(report.ping_from, "answer");
    EXPECT_EQ(report.sends, 1U);
    ASSERT_TRUE(report.info.has_value());
    const ostrevan::Info& info = *report.info;
    EXPECT_EQ(info.reply_type, "I");
    EXPECT_EQ(info.name, sent.Name);
    EXPECT_EQ(info.map, "de_dust2");
    EXPECT_EQ(info.folder, "cstrike");
    EXPECT_EQ(info.game, "Counter-Strike");
    EXPECT_EQ(info.app_id, 10U);
    EXPECT_EQ(info.game_name, "Counter-Strike");
    EXPECT_EQ(info.players, 3U);
    EXPECT_EQ(info.max_players, 16U);
    EXPECT_EQ(info.bots, 0U);
    EXPECT_EQ(info.server_type, "dedicated");
    EXPECT_EQ(info.environment, "linux");
    EXPECT_EQ(info.password, false);
    EXPECT_EQ(info.anti_cheat, true);
    EXPECT_EQ(info.game_port, 27016U);
    EXPECT_EQ(info.keywords, "secure,casual");
    EXPECT_FALSE(info.server_address.has_value());  // 'm' only
    EXPECT_FALSE(info.ended_at.has_value());
    EXPECT_FALSE(report.player_list.has_value());  // not asked
    EXPECT_FALSE(report.rule_list.has_value());
}

TEST(Library, OlderReplyHasItsOwnFields) {
    const TFixtureServer server(Fixture::Answer(MakeOldReply(TFixtureInfo{})));
    const ostrevan::Report report = ostrevan::info(At(server.Port()));
    ASSERT_EQ(report.error, "");
    ASSERT_TRUE(report.info.has_value());
    EXPECT_EQ(report.info->reply_type, "m");
    EXPECT_EQ(report.info->server_address, "127.0.0.1:27015");
    EXPECT_EQ(report.info->is_mod, false);
    EXPECT_FALSE(report.info->app_id.has_value());
}

// A group of fields (The Ship's bytes, the older reply's mod block) is there exactly when the
// reply carried it, its members filled.
TEST(Library, AGroupOfFieldsIsThereWhenTheReplyHadIt) {
    TFixtureInfo ship;
    ship.AppId = 2400;
    ship.Ship = std::array<std::uint8_t, 3>{1, 2, 3};
    const TFixtureServer shipServer(Fixture::Answer(MakeModernReply(ship)));
    const TFixtureServer plainServer(Fixture::Answer(MakeModernReply(TFixtureInfo{})));
    const std::vector<ostrevan::Report> reports =
        ostrevan::query({At(shipServer.Port()), At(plainServer.Port())}, Quick());
    ASSERT_EQ(reports.size(), 2U);
    ASSERT_TRUE(reports[0].info && reports[0].info->ship) << reports[0].error;
    EXPECT_EQ(reports[0].info->ship->mode, 1U);
    EXPECT_EQ(reports[0].info->ship->witnesses, 2U);
    EXPECT_EQ(reports[0].info->ship->duration, 3U);
    EXPECT_FALSE(reports[0].info->mod.has_value());
    ASSERT_TRUE(reports[1].info) << reports[1].error;
    EXPECT_FALSE(reports[1].info->ship.has_value());
    EXPECT_FALSE(reports[1].info->mod.has_value());
}

TEST(Library, ListKeepsItsOrderWithASilentAndARefusedServer) {
    const TFixtureServer answering(Fixture::Answer(MakeModernReply(TFixtureInfo{})));
    const TFixtureServer silent(Fixture::Silent());
    const std::uint16_t refused = UnusedLoopbackPort();
    const std::vector<std::string> targets = {At(silent.Port()), At(answering.Port()), At(refused)};

    const auto started = std::chrono::steady_clock::now();
    const std::vector<ostrevan::Report> reports = ostrevan::query(targets, Quick());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // the silent one's 300 ms
    ASSERT_EQ(reports.size(), 3U);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(reports[i].target, targets[i]) << i;
        EXPECT_EQ(reports[i].address, targets[i]) << i;
    }
    EXPECT_EQ(reports[0].error, "timeout");
    EXPECT_FALSE(reports[0].info.has_value());
    EXPECT_FALSE(reports[0].ping_ms.has_value());
    EXPECT_EQ(reports[0].ping_from, "");
    EXPECT_EQ(reports[1].error, "");
    EXPECT_TRUE(reports[1].info.has_value());
    EXPECT_EQ(reports[2].error, "refused");
}

TEST(Library, BatchReportsEachTargetOnceOnItsCallersThread) {
    const TFixtureServer one(Fixture::Answer(MakeModernReply(TFixtureInfo{})));
    const TFixtureServer two(Fixture::Answer(MakeOldReply(TFixtureInfo{})));
    ostrevan::Batch batch(Quick());
    std::vector<int> seen(3, 0);
    const auto caller = std::this_thread::get_id();
    // The same server twice is asked once, and reported for each of its lines.
    batch.run({At(one.Port()), At(two.Port()), At(one.Port())},
              [&](std::size_t index, const ostrevan::Report& report) {
                  EXPECT_EQ(std::this_thread::get_id(), caller);
                  EXPECT_EQ(report.error, "") << index;
                  ++seen.at(index);
              });
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(one.Requests().size(), 1U);
}

TEST(Library, PlayersAndRulesAfterTheirChallenges) {
    const TFixtureServer server(
        Serving(MakeModernReply(TFixtureInfo{}), MakePlayersReply(SamplePlayers()),
                MakeRulesReply({{"sv_gravity", "800"}, {"bin", {"\x01\xFF", 2}}}), true));
    ostrevan::Options options;
    options.players = true;
    options.rules = true;
    const ostrevan::Report report = ostrevan::info(At(server.Port()), options);
    ASSERT_EQ(report.error, "");

    ASSERT_TRUE(report.player_list.has_value());
    const ostrevan::PlayerList& players = *report.player_list;
    EXPECT_EQ(players.error, "");
    EXPECT_EQ(players.ping_from, "answer");
    EXPECT_TRUE(players.ping_ms.has_value());
    EXPECT_EQ(players.cut_short, false);
    ASSERT_TRUE(players.list.has_value());
    const std::vector<TFixturePlayer> sent = SamplePlayers();
    EXPECT_EQ(players.declared_count, sent.size());
    ASSERT_EQ(players.list->size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ((*players.list)[i].index, i);
        EXPECT_EQ((*players.list)[i].name, sent[i].Name);
        EXPECT_EQ((*players.list)[i].score, sent[i].Score);
        EXPECT_DOUBLE_EQ((*players.list)[i].duration_s, sent[i].Duration);
        EXPECT_FALSE((*players.list)[i].deaths.has_value());
    }

    ASSERT_TRUE(report.rule_list.has_value());
    ASSERT_TRUE(report.rule_list->list.has_value());
    const std::vector<ostrevan::Rule>& rules = *report.rule_list->list;
    ASSERT_EQ(rules.size(), 2U);
    EXPECT_EQ(rules[0].name, "sv_gravity");
    EXPECT_EQ(rules[0].value, "800");
    EXPECT_EQ(rules[1].value, std::string("\x01\xFF", 2));  // the bytes as sent, not as shown
    EXPECT_FALSE(report.rule_list->mods.has_value());       // no game of Bohemia's
}

TEST(Library, ListsThatDoNotComeSayWhy) {
    // Answers the information request only: the players and rules questions run out of time.
    const std::string reply = MakeModernReply(TFixtureInfo{});
    const TFixtureServer server([&reply](const std::string& request, int) {
        return request.size() > 4 && request[4] == 'T' ? std::vector<TFixtureAction>{{reply}}
                                                       : std::vector<TFixtureAction>{};
    });
    ostrevan::Options options = Quick();
    options.players = true;
    options.rules = true;
    const ostrevan::Report report = ostrevan::info(At(server.Port()), options);
    EXPECT_EQ(report.error, "");
    ASSERT_TRUE(report.player_list.has_value());
    EXPECT_EQ(report.player_list->error, "timeout");
    EXPECT_FALSE(report.player_list->list.has_value());
    EXPECT_EQ(report.player_list->ping_from, "");
    ASSERT_TRUE(report.rule_list.has_value());
    EXPECT_EQ(report.rule_list->error, "timeout");
}

// Bohemia's binary rules decoded into their typed values: the stand-in's blob comes back whole.
TEST(Library, BohemiaGamesRulesAreDecoded) {
    for (const TStandInGame game : {TStandInGame::Arma3, TStandInGame::DayZ}) {
        const std::string name(StandInGameDisplayName(game));
        const TGameReplies replies = MakeGameReplies(game);
        const TFixtureServer server(Serving(replies.Info, replies.Players, replies.Rules));
        ostrevan::Options options;
        options.rules = true;
        const ostrevan::Report report = ostrevan::info(At(server.Port()), options);
        ASSERT_EQ(report.error, "") << name;
        ASSERT_TRUE(report.info && report.rule_list) << name;
        EXPECT_EQ(report.info->game_name, name);
        const ostrevan::RuleList& rules = *report.rule_list;
        EXPECT_FALSE(rules.blob_error.has_value()) << name;
        const TStandInBlob blob = *StandInBlob(game);
        ASSERT_TRUE(rules.mods.has_value()) << name;
        ASSERT_EQ(rules.mods->size(), blob.Mods.size()) << name;
        for (std::size_t i = 0; i < blob.Mods.size(); ++i) {
            EXPECT_EQ((*rules.mods)[i].name, blob.Mods[i].Name) << name;
            EXPECT_EQ((*rules.mods)[i].workshop_id, blob.Mods[i].WorkshopId) << name;
            EXPECT_EQ((*rules.mods)[i].hash, blob.Mods[i].Hash) << name;
            EXPECT_EQ((*rules.mods)[i].dlc, blob.Mods[i].IsDlc) << name;
        }
        EXPECT_EQ(report.info->mod_count, blob.Mods.size()) << name;
        EXPECT_EQ(rules.signatures, blob.Signatures) << name;
        ASSERT_TRUE(rules.dlc.has_value()) << name;
        EXPECT_EQ(rules.dlc->flags, blob.DlcFlags) << name;
        EXPECT_EQ(rules.dlc->hashes, blob.DlcHashes) << name;
        // No chunk shows among the plain rules.
        for (const ostrevan::Rule& rule : rules.list.value()) {
            EXPECT_NE(rule.name.size(), 2U) << name << ": " << rule.name;
        }
        if (game == TStandInGame::Arma3) {
            ASSERT_TRUE(rules.difficulty.has_value());
            EXPECT_EQ(rules.difficulty->level, 3U);
            EXPECT_EQ(rules.difficulty->ai_level, 2U);
            EXPECT_TRUE(rules.difficulty->third_person_view);
            ASSERT_TRUE(report.info->tags.has_value());  // its keywords, read as tags
        } else {
            EXPECT_FALSE(rules.difficulty.has_value());
            EXPECT_FALSE(report.info->tags.has_value());
        }
    }
}

TEST(Library, CancelFromAnotherThreadEndsTheRunAtOnce) {
    const TFixtureServer silent(Fixture::Silent());
    const TFixtureServer other(Fixture::Silent());
    ostrevan::Options options;
    options.timeout = 60s;
    ostrevan::Batch batch(options);
    std::vector<std::string> errors;
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        silent.WaitForRequests(1, 5000);
        batch.cancel();
    });
    batch.run({At(silent.Port()), At(other.Port())},
              [&](std::size_t, const ostrevan::Report& report) { errors.push_back(report.error); });
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(errors, (std::vector<std::string>{"interrupted", "interrupted"}));

    // Cancelled for good: a later run ends its servers at once.
    const auto again = std::chrono::steady_clock::now();
    errors.clear();
    batch.run({At(silent.Port())},
              [&](std::size_t, const ostrevan::Report& report) { errors.push_back(report.error); });
    EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
    EXPECT_EQ(errors, (std::vector<std::string>{"interrupted"}));
}

TEST(Library, BadOptionsThrow) {
    struct TCase {
        const char* Name;
        void (*Spoil)(ostrevan::Options& options);
    };
    const TCase cases[] = {
        {"no timeout", [](ostrevan::Options& o) { o.timeout = 0ms; }},
        {"a negative timeout", [](ostrevan::Options& o) { o.timeout = -5ms; }},
        {"a timeout past a minute", [](ostrevan::Options& o) { o.timeout = 60001ms; }},
        {"too many retries", [](ostrevan::Options& o) { o.retries = 101; }},
        {"a rate below one", [](ostrevan::Options& o) { o.rate = 0.5; }},
        {"a negative rate", [](ostrevan::Options& o) { o.rate = -1; }},
        {"a rate of NaN",
         [](ostrevan::Options& o) { o.rate = std::numeric_limits<double>::quiet_NaN(); }},
        {"too fast a rate", [](ostrevan::Options& o) { o.rate = 1e8; }},
        {"a negative budget", [](ostrevan::Options& o) { o.server_budget = -1ms; }},
        {"a budget past ten minutes", [](ostrevan::Options& o) { o.server_budget = 600001ms; }},
        {"an unknown game", [](ostrevan::Options& o) { o.game = "tetris"; }},
    };
    for (const TCase& c : cases) {
        ostrevan::Options options;
        c.Spoil(options);
        EXPECT_THROW(ostrevan::Batch{options}, std::invalid_argument) << c.Name;
        EXPECT_THROW(ostrevan::query({"127.0.0.1"}, options), std::invalid_argument) << c.Name;
    }
    // The ends of each range are options.
    ostrevan::Options edges;
    edges.timeout = 60000ms;
    edges.retries = 100;
    edges.rate = 1;
    edges.server_budget = 600000ms;
    edges.game = "DayZ";
    EXPECT_NO_THROW(ostrevan::Batch{edges});
}

// Whatever a server or a target text does, its report says it and nothing is thrown.
TEST(Library, ServerFaultsAreReportsNotExceptions) {
    const std::string cut = MakeModernReply(TFixtureInfo{}).substr(0, 20);
    const TFixtureServer truncated(Fixture::Answer(cut));
    const TFixtureServer garbage(Fixture::Answer(std::string("\xFF\xFF\xFF\xFFZ\x01\x02", 7)));
    const TFixtureServer corrupt(Fixture::Answer(std::string(600, '\xFE')));
    struct TCase {
        std::string Target;
        std::string Error;
        std::string Reason;
    };
    const std::vector<TCase> cases = {
        {At(truncated.Port()), "truncated", ""},
        {At(garbage.Port()), "truncated", ""},  // another type byte, read by the 'm' layout
        {At(corrupt.Port()), "no_answer", ""},
        {"127.0.0.1:abc", "bad_port", ""},
        {":27015", "bad_address", "no_host"},
        {"192.0.2.1.5", "bad_address", ""},
        {"0.0.0.0", "bad_address", ""},
        {"", "bad_address", ""},
    };
    std::vector<std::string> targets;
    targets.reserve(cases.size());
    for (const TCase& c : cases) {
        targets.push_back(c.Target);
    }
    std::vector<ostrevan::Report> reports;
    ASSERT_NO_THROW(reports = ostrevan::query(targets, Quick()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(reports[i].error, cases[i].Error) << cases[i].Target;
        if (!cases[i].Reason.empty()) {
            EXPECT_EQ(reports[i].error_reason, cases[i].Reason) << cases[i].Target;
        }
        if (cases[i].Error == "bad_address") {
            EXPECT_FALSE(reports[i].error_reason.empty()) << cases[i].Target;
        }
    }
    // A cut reply keeps what it had, and names where it ended.
    ASSERT_TRUE(reports[0].info.has_value());
    EXPECT_TRUE(reports[0].info->ended_at.has_value());
}

// Host names go through the resolver the options give (no test asks DNS).
TEST(Library, NamesAreLookedUpThroughTheResolverGiven) {
    const TFixtureServer server(Fixture::Answer(MakeModernReply(TFixtureInfo{})));
    ostrevan::Options options = Quick();
    options.resolver = [](const std::string& name) -> std::vector<std::string> {
        if (name == "game.example") {
            return {"not an address", "127.0.0.1"};
        }
        if (name == "broken.example") {
            throw std::runtime_error("the resolver's own fault");
        }
        return {};
    };
    const std::string port = std::to_string(server.Port());
    const std::vector<ostrevan::Report> reports = ostrevan::query(
        {"game.example:" + port, "nowhere.example:" + port, "broken.example:" + port}, options);
    EXPECT_EQ(reports[0].error, "");
    EXPECT_EQ(reports[0].target, "game.example:" + port);
    EXPECT_EQ(reports[0].address, At(server.Port()));
    EXPECT_EQ(reports[1].error, "host_not_found");
    EXPECT_EQ(reports[1].address, "");
    EXPECT_EQ(reports[2].error, "host_not_found");
}

TEST(Library, AGamesQueryPortIsTheDefault) {
    ostrevan::Options options = Quick();
    options.game = "dayz";
    options.resolver = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    const ostrevan::Report report = ostrevan::info("dayz.example", options);
    EXPECT_EQ(report.address, "127.0.0.1:27016");
}

TEST(Library, WhatTheHandlerThrowsEndsTheRunAndLeavesIt) {
    const TFixtureServer server(Fixture::Answer(MakeModernReply(TFixtureInfo{})));
    const TFixtureServer silent(Fixture::Silent());
    ostrevan::Options options;
    options.timeout = 30s;
    ostrevan::Batch batch(options);
    int calls = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(batch.run({At(server.Port()), At(silent.Port())},
                           [&](std::size_t, const ostrevan::Report&) {
                               ++calls;
                               throw std::runtime_error("the caller's own");
                           }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not the silent one's 30 s
    // The batch is not spent: only cancel() is for good.
    std::vector<std::string> errors;
    batch.run({At(server.Port())},
              [&](std::size_t, const ostrevan::Report& report) { errors.push_back(report.error); });
    EXPECT_EQ(errors, (std::vector<std::string>{""}));
}

TEST(Library, AnEmptyListIsAskedAtOnce) {
    EXPECT_TRUE(ostrevan::query({}).empty());
}

}  // namespace
