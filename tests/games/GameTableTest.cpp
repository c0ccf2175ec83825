// SPDX-License-Identifier: MIT
// The table of games: every row whole and consistent, the look-ups, and the hint for a port
// that did not answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "games/GameTable.h"
#include "stand-in/FixtureServer.h"

namespace {

TEST(GameTable, EveryRowIsConsistent) {
    std::set<std::string_view> shortNames;
    std::set<std::uint32_t> ids;
    ASSERT_GE(Games().size(), 20U);
    for (const TGame& game : Games()) {
        SCOPED_TRACE(std::string(game.ShortName));
        EXPECT_TRUE(shortNames.insert(game.ShortName).second) << "short name twice";
        EXPECT_FALSE(game.DisplayName.empty());
        for (const char c : game.ShortName) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << "in " << c;
        }
        ASSERT_FALSE(game.AppIds.empty());
        EXPECT_EQ(game.AppIds.front().Kind == TAppIdKind::Game, game.ShortName != "csgo");
        for (const TAppId& id : game.AppIds) {
            EXPECT_NE(id.Id, 0U);
            EXPECT_TRUE(ids.insert(id.Id).second) << "id " << id.Id << " twice";
        }
        EXPECT_NE(game.GamePort, 0);
        EXPECT_NE(game.QueryPort, 0);
        switch (game.QueryRule) {
            case TQueryPortRule::SamePort:
                EXPECT_EQ(game.QueryPort, game.GamePort);
                break;
            case TQueryPortRule::GamePortPlusOne:
                EXPECT_EQ(game.QueryPort, game.GamePort + 1);
                break;
            case TQueryPortRule::Fixed:
                EXPECT_NE(game.QueryPort, game.GamePort);
                break;
        }
    }
}

TEST(GameTable, LooksUpByIdAndName) {
    const std::pair<std::uint32_t, std::string_view> byId[] = {
        {892970, "valheim"}, {896660, "valheim"}, {730, "cs2"},     {740, "csgo"},
        {107410, "arma3"},   {221100, "dayz"},    {252490, "rust"}, {240, "css"},
    };
    for (const auto& [id, name] : byId) {
        const TGame* game = GameByAppId(id);
        ASSERT_NE(game, nullptr) << id;
        EXPECT_EQ(game->ShortName, name) << id;
        EXPECT_EQ(GameByShortName(name), game);
    }
    EXPECT_EQ(GameByAppId(0), nullptr);
    EXPECT_EQ(GameByAppId(892970 & 0xFFFF), nullptr);  // the id field's low 16 bits alone
    EXPECT_EQ(GameByShortName("ArMa3"), GameByAppId(107410));
    EXPECT_EQ(GameByShortName("arma"), nullptr);
    EXPECT_EQ(GameByShortName(""), nullptr);
    EXPECT_EQ(GameByShortName("arma3 "), nullptr);
}

struct THintCase {
    std::uint16_t Port;
    std::vector<std::pair<std::string_view, std::uint16_t>> Hints;
};

TEST(GameTable, QueryPortHints) {
    const THintCase cases[] = {
        {2456, {{"valheim", 2457}}},
        // Two games' game port, each with its own query port.
        {2302, {{"dayz", 27016}, {"arma3", 2303}}},
        {7777, {{"ark", 27015}, {"conan", 27015}, {"kf2", 27015}, {"mordhau", 27015}}},
        // Some game's query port: the server should have answered there.
        {27015, {}},
        {27016, {}},
        {2303, {}},
        {2457, {}},
        // No game's port at all.
        {12345, {}},
        {0, {}},
    };
    for (const THintCase& row : cases) {
        SCOPED_TRACE("port " + std::to_string(row.Port));
        std::vector<std::pair<std::string_view, std::uint16_t>> hints;
        for (const TQueryPortHint& hint : QueryPortHints(row.Port)) {
            hints.emplace_back(hint.Game->ShortName, hint.QueryPort);
        }
        EXPECT_EQ(hints, row.Hints);
    }
}

// The tests take their closed and silent ports from UnusedLoopbackPort(), and a plain refusal's
// message must not gain a hint there: every port of its range that draws one is left out of it.
TEST(GameTable, TheTestsFreePortsDrawNoHint) {
    for (unsigned port = 10000; port < 32768; ++port) {
        if (!QueryPortHints(static_cast<std::uint16_t>(port)).empty()) {
            EXPECT_NE(std::ranges::find(GameServerPorts(), port), GameServerPorts().end())
                << port << " draws a hint but UnusedLoopbackPort() may choose it";
        }
    }
}

}  // namespace
