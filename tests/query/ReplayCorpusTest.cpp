// SPDX-License-Identifier: MIT
// Every file of the reply corpus goes through the datagram classification and each decoder: none
// may crash or read out of bounds (the sanitizer build checks the latter), every cut is said, and
// every text is display text.

#include <gtest/gtest.h>

#include <filesystem>

#include "ReplyTestData.h"
#include "query/PlayerList.h"
#include "query/QuerySession.h"
#include "query/ServerInfo.h"
#include "text/TextCodec.h"

namespace {

void ExpectDisplayText(const std::optional<std::string>& text) {
    if (text) {
        EXPECT_TRUE(IsValidUtf8(*text)) << *text;
        EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos) << *text;
    }
}

TEST(ReplayCorpus, EveryReplyDecodesWithoutHarm) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(OSTREVAN_REPLIES_DIR)) {
        const std::string name = entry.path().filename().string();
        const std::string reply = ReadReplyFile(name);
        SCOPED_TRACE(name);
        ClassifyDatagram(reply);

        const TServerInfo info = DecodeReply(reply);
        for (const auto* text : {&info.Address, &info.Name, &info.Map, &info.Folder, &info.Game,
                                 &info.Version, &info.RelayName, &info.Keywords}) {
            ExpectDisplayText(*text);
        }
        if (!info.EndedAt) {
            // A whole reply has every field up to the anti-cheat byte of either layout.
            EXPECT_TRUE(info.Name && info.Players && info.MaxPlayers && info.AntiCheat);
        }
        PlayerCount(info);
        MaxPlayerCount(info);

        for (const std::optional<std::uint32_t> appId :
             {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(2400)}) {
            if (const auto players = DecodePlayers(reply, appId)) {
                EXPECT_TRUE(players->CutShort || players->Players.size() >= players->DeclaredCount);
                for (const TPlayer& player : players->Players) {
                    ExpectDisplayText(player.Name);
                }
            }
        }
        if (const auto rules = DecodeRules(reply)) {
            EXPECT_TRUE(rules->CutShort || rules->Rules.size() >= rules->DeclaredCount);
            for (const TRule& rule : rules->Rules) {
                ExpectDisplayText(rule.Name);
                ExpectDisplayText(rule.Value);
            }
        }
        ++files;
    }
    EXPECT_GE(files, 10);
}

}  // namespace
