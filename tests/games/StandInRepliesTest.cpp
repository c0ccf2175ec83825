// SPDX-License-Identifier: MIT
// The stand-in's game replies (src/stand-in/GameReplies) through the decoders: what the sample
// server writes for each game is what the programs read, so that the two sides of the project
// keep to one layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "games/ArmaTags.h"
#include "games/BohemiaRules.h"
#include "query/PlayerList.h"
#include "query/ServerInfo.h"
#include "stand-in/GameReplies.h"

namespace {

// Every mod, DLC and signature the stand-in writes into a Bohemia blob decodes as written, from
// its whole rules reply, every chunk joined.
TEST(StandInReplies, BohemiaRulesDecodeAsWritten) {
    const struct {
        TStandInGame Game;
        std::uint32_t AppId;
        TBohemiaForm Form;
        std::size_t Chunks;
        std::size_t PlainRules;
    } cases[] = {
        {TStandInGame::Arma3, 107410, TBohemiaForm::Arma3, 2, 0},
        {TStandInGame::DayZ, 221100, TBohemiaForm::DayZ, 1, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(StandInGameDisplayName(c.Game)));
        const TGameReplies replies = MakeGameReplies(c.Game);
        const TServerInfo info = DecodeReply(replies.Info);
        ASSERT_EQ(info.AppId, c.AppId);
        const std::optional<TRuleList> list = DecodeRules(replies.Rules);
        ASSERT_TRUE(list);
        EXPECT_FALSE(list->CutShort);
        EXPECT_EQ(list->Rules.size(), c.Chunks + c.PlainRules);
        const std::optional<TBohemiaRules> rules = DecodeBohemiaRules(list->Rules, *info.AppId);
        ASSERT_TRUE(rules);
        EXPECT_EQ(rules->Form, c.Form);
        ASSERT_FALSE(rules->Failure)
            << static_cast<int>(rules->Failure->Error) << " at " << rules->Failure->Offset;
        ASSERT_TRUE(rules->Blob);
        EXPECT_EQ(rules->PlainRules.size(), c.PlainRules);

        const TStandInBlob written = *StandInBlob(c.Game);
        const TBohemiaBlob& read = *rules->Blob;
        EXPECT_EQ(read.Version, written.Version);
        EXPECT_EQ(read.Overflow, written.Overflow);
        EXPECT_EQ(read.Dlc.Flags, written.DlcFlags);
        EXPECT_EQ(read.Dlc.Hashes, written.DlcHashes);
        EXPECT_EQ(read.Difficulty.has_value(), written.Difficulty.has_value());
        if (read.Difficulty && written.Difficulty) {
            EXPECT_EQ(read.Difficulty->Bits, *written.Difficulty);
        }
        ASSERT_EQ(read.Mods.size(), written.Mods.size());
        for (std::size_t i = 0; i < read.Mods.size(); ++i) {
            SCOPED_TRACE(written.Mods[i].Name);
            EXPECT_EQ(read.Mods[i].Name, written.Mods[i].Name);
            EXPECT_EQ(read.Mods[i].WorkshopId, written.Mods[i].WorkshopId);
            EXPECT_EQ(read.Mods[i].IdLength, written.Mods[i].IdLength);
            EXPECT_EQ(read.Mods[i].IsDlc, written.Mods[i].IsDlc);
            EXPECT_EQ(read.Mods[i].Hash, written.Mods[i].Hash);
        }
        EXPECT_EQ(read.Signatures, written.Signatures);
        EXPECT_EQ(read.TrailingBytes, 0U);
    }
    // The DayZ blob carries a workshop id of 2 bytes among ids of 4 and a DLC's of 3.
    std::vector<std::uint8_t> lengths;
    const TStandInBlob dayz = *StandInBlob(TStandInGame::DayZ);
    for (const TStandInMod& mod : dayz.Mods) {
        lengths.push_back(mod.IdLength);
    }
    EXPECT_EQ(lengths, (std::vector<std::uint8_t>{4, 3, 2, 4}));
}

// The chunks are cut at the size asked, never inside an escape, and join back to the escaped
// blob whatever the size; the escapes undo to the blob.
TEST(StandInReplies, ChunksKeepEveryEscapeWhole) {
    const std::string blob = WriteBohemiaBlob(*StandInBlob(TStandInGame::Arma3));
    const std::string escaped = EscapeBohemiaBlob(blob);
    std::string unescaped;
    ASSERT_FALSE(UnescapeBlob(escaped, unescaped));
    EXPECT_EQ(unescaped, blob);
    EXPECT_GT(escaped.size(), blob.size()) << "the Arma 3 blob holds bytes that are escaped";
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{16},
                                   std::size_t{127}, escaped.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(size));
        std::string joined;
        std::vector<TRule> rules;
        for (const auto& [key, value] : BohemiaChunkRules(escaped, size)) {
            EXPECT_LE(value.size(), std::max<std::size_t>(size, 2));
            std::string alone;
            EXPECT_FALSE(UnescapeBlob(value, alone)) << "an escape cut in two";
            joined += value;
            TRule rule;
            rule.RawName = key;
            rule.RawValue = value;
            rules.push_back(rule);
        }
        EXPECT_EQ(joined, escaped);
        const std::optional<TBohemiaRules> read = DecodeBohemiaRules(rules, 107410);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->Blob);
    }
}

// The other games' replies read as those games': Arma 3's tags all known, Rust's counts past
// 255 from its tags, The Ship's three bytes and its players' deaths and money, Valheim's id
// whole only from the game id, Conan Exiles' rule value over several lines kept.
TEST(StandInReplies, EachGameReadsAsThatGame) {
    const TServerInfo arma = DecodeReply(MakeGameReplies(TStandInGame::Arma3).Info);
    ASSERT_TRUE(arma.Keywords);
    const TArmaTags tags = ReadArmaTags(*arma.Keywords);
    EXPECT_TRUE(tags.Unread.empty()) << tags.Unread.front();
    EXPECT_EQ(tags.RequiredVersion, 218U);
    EXPECT_EQ(tags.GameType, "coop");
    EXPECT_EQ(tags.Language, 65545U);
    EXPECT_EQ(tags.Platform, 'w');

    const TServerInfo rust = DecodeReply(MakeGameReplies(TStandInGame::Rust).Info);
    EXPECT_EQ(rust.AppId, 252490U);
    EXPECT_EQ(rust.Players, 280 & 0xFF);
    EXPECT_EQ(PlayerCount(rust), 280U);
    EXPECT_EQ(MaxPlayerCount(rust), 300U);

    const TGameReplies ship = MakeGameReplies(TStandInGame::Ship);
    const TServerInfo shipInfo = DecodeReply(ship.Info);
    EXPECT_FALSE(shipInfo.EndedAt);
    ASSERT_TRUE(shipInfo.Ship);
    EXPECT_EQ(shipInfo.Ship->Witnesses, 2);
    EXPECT_EQ(shipInfo.Version, "1.0.0.4");
    const std::optional<TPlayerList> players = DecodePlayers(ship.Players, shipInfo.AppId);
    ASSERT_TRUE(players);
    ASSERT_EQ(players->Players.size(), 2U);
    EXPECT_FALSE(players->CutShort);
    EXPECT_EQ(players->Players[1].Deaths, 4);
    EXPECT_EQ(players->Players[1].Money, 750);

    const TServerInfo valheim = DecodeReply(MakeGameReplies(TStandInGame::Valheim).Info);
    EXPECT_EQ(valheim.AppIdField, 892970 & 0xFFFF);
    EXPECT_EQ(valheim.AppId, 892970U);
    EXPECT_EQ(valheim.GamePort, 2456);

    const std::optional<TRuleList> conan = DecodeRules(MakeGameReplies(TStandInGame::Conan).Rules);
    ASSERT_TRUE(conan);
    ASSERT_FALSE(conan->Rules.empty());
    EXPECT_EQ(std::count(conan->Rules[0].RawValue.begin(), conan->Rules[0].RawValue.end(), '\n'),
              2);
    EXPECT_EQ(DecodeReply(MakeGameReplies(TStandInGame::Conan).Info).AppId, 440900U);
}

}  // namespace
