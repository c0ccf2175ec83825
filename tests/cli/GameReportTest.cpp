// SPDX-License-Identifier: MIT
// What ostrevan-query shows of each game, run in-process against fixture servers on 127.0.0.1:
// a DayZ server's mods from its golden rules reply, a blob that does not decode, every rule's
// bytes as sent, and --game's decoding and usage errors.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "BlobBuilder.h"
#include "CliTestSupport.h"
#include "ReplyTestData.h"
#include "games/RuleBytes.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kDayZAppId = 221100;

// A DayZ server's information reply: its id is past 16 bits, so only the game id holds it.
std::string DayZInfo(std::uint32_t appId = kDayZAppId) {
    TFixtureInfo info;
    info.Name = "DayZ PvE";
    info.Map = "namalsk";
    info.Folder = "dayz";
    info.Game = "DayZ";
    info.AppId = static_cast<std::uint16_t>(appId & 0xFFFF);
    info.GameId = appId;
    return MakeModernReply(info);
}

// The rules of `chunks` (Bohemia's binary rules) and then `plain`.
std::string RulesReply(const std::vector<TRule>& chunks,
                       const std::vector<std::pair<std::string, std::string>>& plain) {
    std::vector<std::pair<std::string, std::string>> rules;
    rules.reserve(chunks.size() + plain.size());
    for (const TRule& chunk : chunks) {
        rules.emplace_back(chunk.RawName, chunk.RawValue);
    }
    rules.insert(rules.end(), plain.begin(), plain.end());
    return MakeRulesReply(rules);
}

struct TRun {
    int ExitCode = -1;
    json Object;       // of -j
    std::string Text;  // of the text report
};

// One server answering `info` and `rules`, asked with `args`, in JSON and as text.
TRun AskRules(const std::string& info, const std::string& rules,
              std::vector<std::string> args = {}) {
    const TFixtureServer server(Fixture::Serve({info, {}, rules, true}));
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    args.insert(args.end(), {"-r", address});
    std::vector<std::string> jsonArgs = args;
    jsonArgs.insert(jsonArgs.begin(), "-j");
    const TInProcessRun asJson = RunInProcess(jsonArgs);
    const TInProcessRun asText = RunInProcess(args);
    EXPECT_EQ(asJson.Err, "");
    EXPECT_EQ(asJson.ExitCode, asText.ExitCode) << asText.Err;
    return {asJson.ExitCode, json::parse(asJson.Out), asText.Out};
}

// The golden reply of a Namalsk server: its mods by name, workshop id (one of 3 bytes) and hash,
// the DLC flag, the signatures, and only the plain rules in the list.
TEST(GameReport, DayZModsFromTheGoldenReply) {
    const TRun run = AskRules(DayZInfo(), ReadReplyFile("rules-dayz-blob.bin"));
    ASSERT_EQ(run.ExitCode, 0) << run.Text;
    const json& rules = run.Object.at("rule_list");
    EXPECT_EQ(run.Object.at("game_name"), "DayZ");
    EXPECT_EQ(run.Object.at("app_id"), kDayZAppId);
    EXPECT_EQ(run.Object.at("mod_count"), 2);
    EXPECT_EQ(rules.at("mods"),
              json::parse(R"([{"name":"Namalsk Island","workshop_id":2289456201,)"
                          R"("hash":1601997722,"dlc":false},)"
                          R"({"name":"Livonia DLC","workshop_id":1151700,"hash":981656099,)"
                          R"("dlc":true}])"));
    EXPECT_EQ(rules.at("signatures"), json::parse(R"(["CrimsonZamboni","dayz","sumrak"])"));
    EXPECT_EQ(rules.at("dlc"), json::parse(R"({"flags":0,"hashes":[]})"));
    EXPECT_FALSE(rules.contains("difficulty"));  // Arma 3's only
    EXPECT_EQ(rules.at("declared_count"), 9);    // as the server sent it
    ASSERT_EQ(rules.at("list").size(), 8U) << rules.dump();
    EXPECT_EQ(rules.at("list").front(), json::parse(R"({"name":"allowedBuild","value":"0"})"));
    for (const json& rule : rules.at("list")) {
        EXPECT_FALSE(rule.at("name").get<std::string>().empty()) << rule.dump();
    }
    EXPECT_NE(run.Text.find("\nМоды: 2 (Namalsk Island, Livonia DLC)\n"), std::string::npos)
        << run.Text;
    EXPECT_NE(run.Text.find("\nПравила: 8\n  (и фрагментов двоичных данных Bohemia: 1)\n"
                            "  allowedBuild = 0\n"),
              std::string::npos)
        << run.Text;
}

// A workshop id of 2 bytes among ids of 4 (a DayZ server's, as a public thread showed it) reads
// as its length byte says, and the mods after it keep their names.
TEST(GameReport, TwoByteWorkshopIdAmongFourByteIds) {
    const std::string blob = Bytes(
        "\x01\x00\x00\x00"                                 // version, overflow, DLC flags
        "\x02"                                             // 2 mods
        "\xA3\x65\x54\x55\x02\x01\x00\x14"                 // hash, id of 2 bytes: 1
        "Umbrella Clothes 1.1"                             //
        "\x10\x20\x30\x40\x04\x11\x22\x33\x44\x07Zombies"  // hash, id of 4 bytes
        "\x00");                                           // no signatures
    const TRun run = AskRules(DayZInfo(), RulesReply(ChunkRules(Escape(blob), 2), {}));
    const json& mods = run.Object.at("rule_list").at("mods");
    ASSERT_EQ(mods.size(), 2U) << run.Object.dump();
    EXPECT_EQ(mods[0].at("workshop_id"), 1);
    EXPECT_EQ(mods[0].at("hash"), 1431594403U);
    EXPECT_EQ(mods[1].at("name"), "Zombies");
    EXPECT_EQ(mods[1].at("workshop_id"), 0x44332211U);
}

// A blob that does not decode says why and where, with its bytes as sent in hex; no fragment of
// it is ever shown as a name, in JSON or in the text report.
TEST(GameReport, ABlobThatDoesNotDecodeSaysWhyAndKeepsItsBytes) {
    struct TCase {
        const char* Name;
        std::vector<TRule> Chunks;
        json Error;
    };
    const std::string whole = Escape(kDayZBlob.Bytes());
    const std::string cut = Escape(kDayZBlob.Bytes().substr(0, 20));  // inside the first name
    std::vector<TRule> missing = ChunkRules(whole, 3);
    missing.erase(missing.begin() + 1);
    const TCase cases[] = {
        {"CutInsideAName",
         ChunkRules(cut, 2),
         {{"error", "length_past_end"}, {"field", "mod_name"}, {"offset", 15}}},
        {"ChunkMissing", missing, {{"error", "chunk_missing"}, {"field", "chunks"}, {"offset", 2}}},
    };
    ASSERT_EQ(kDayZBlob.CutAt(20), (TBlobFailure{TBlobError::LengthPastEnd, F::ModName, 15}));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = AskRules(DayZInfo(), RulesReply(c.Chunks, {{"island", "namalsk"}}));
        const json& rules = run.Object.at("rule_list");
        EXPECT_EQ(rules.at("blob_error"), c.Error);
        std::string joined;
        for (const TRule& chunk : c.Chunks) {
            joined += chunk.RawValue;
        }
        EXPECT_EQ(rules.at("blob_hex"), HexText(joined));
        EXPECT_FALSE(rules.contains("mods"));
        EXPECT_FALSE(run.Object.contains("mod_count"));
        EXPECT_EQ(rules.at("list"), json::parse(R"([{"name":"island","value":"namalsk"}])"));
        EXPECT_EQ(run.Object.dump().find("Namalsk"), std::string::npos) << run.Object.dump();
        EXPECT_EQ(run.Text.find("Namalsk"), std::string::npos) << run.Text;
        EXPECT_NE(run.Text.find("не разобраны: "), std::string::npos) << run.Text;
    }
}

// Every rule exactly as sent: JSON escapes what text cannot hold and blanks nothing, bytes that
// are no UTF-8 go beside their reading in hex, and the text report shows controls as escapes on
// the rule's one line.
TEST(GameReport, EveryRuleAsSent) {
    struct TCase {
        const char* Name;
        std::string RuleName;
        std::string Value;
        json Entry;
        std::string TextLine;
    };
    const TCase cases[] = {
        {"LineFeedsOfAServerMessage",  // as Conan Exiles sends its message of the day
         "ServerMessageOfTheDay",
         "Welcome!\nNo raiding\r\n\tbefore 18:00\x01",
         {{"name", "ServerMessageOfTheDay"},
          {"value", "Welcome!\nNo raiding\r\n\tbefore 18:00\x01"}},
         "  ServerMessageOfTheDay = Welcome!\\nNo raiding\\r\\n\\tbefore 18:00\\x01"},
        {"Windows1251Value",
         "hostname",
         "\xD1\xE5\xF0\xE2\xE5\xF0 \xB9"
         "1",
         {{"name", "hostname"}, {"value", "Сервер №1"}, {"value_hex", "d1e5f0e2e5f020b931"}},
         "  hostname = Сервер №1"},
        {"Windows1251NameWithAControl",
         "\xEF\xF0\xE0\xE2\xE8\xEB\xE0\x09",
         "1",
         {{"name", "правила "}, {"value", "1"}, {"name_hex", "eff0e0e2e8ebe009"}},
         "  правила\\t = 1"},
        {"Utf8AsItIs",
         "sv_tags",
         "Россия,pvp",
         {{"name", "sv_tags"}, {"value", "Россия,pvp"}},
         "  sv_tags = Россия,pvp"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFixtureInfo info;
        info.AppId = 440900 & 0xFFFF;  // Conan Exiles: no decoding of its own
        info.GameId = 440900;
        const TRun run = AskRules(MakeModernReply(info), MakeRulesReply({{c.RuleName, c.Value}}));
        EXPECT_EQ(run.Object.at("rule_list").at("list"), json::array({c.Entry}));
        EXPECT_NE(run.Text.find("\n" + c.TextLine + "\n"), std::string::npos) << run.Text;
    }
}

// --game decodes its game's rules where the reply's id is not one the table knows, and a game
// that has no decoding of its own leaves the reply's.
TEST(GameReport, GameOptionDecidesTheDecoding) {
    const std::string rules = ReadReplyFile("rules-dayz-blob.bin");
    const std::string unknownId = DayZInfo(1234567);
    const std::tuple<const char*, std::string, std::vector<std::string>, bool> cases[] = {
        {"UnknownIdAlone", unknownId, {}, false},
        {"UnknownIdAsDayZ", unknownId, {"--game", "dayz"}, true},
        {"DayZIdAsValheim", DayZInfo(), {"--game", "valheim"}, true},
        {"DayZIdAsItself", DayZInfo(), {}, true},
    };
    for (const auto& [name, info, args, decoded] : cases) {
        SCOPED_TRACE(name);
        const TRun run = AskRules(info, rules, args);
        const json& list = run.Object.at("rule_list").at("list");
        EXPECT_EQ(run.Object.at("rule_list").contains("mods"), decoded);
        EXPECT_EQ(list.size(), decoded ? 8U : 9U);
        if (!decoded) {
            // The chunk as any rule: its bytes kept, nothing read into it.
            EXPECT_EQ(list[0].at("name"), "\x01\x01");
            EXPECT_EQ(list[0].at("value_hex").get<std::string>().substr(0, 8), "01010102");
            EXPECT_FALSE(run.Object.contains("game_name"));
        }
    }
}

// Arma 3's tags are read from its keywords, beside them as sent.
TEST(GameReport, Arma3TagsBesideTheKeywords) {
    TFixtureInfo info;
    info.Game = "Altis Life";
    info.AppId = 107410 & 0xFFFF;
    info.GameId = 107410;
    info.Keywords = "bt,r210,n150,s7,i2,mf,lf,vt,dt,tcoop,g65545,hd6f3a2b1,c0-0,pw,e15,j0,k0,x?";
    const TRun run = AskRules(MakeModernReply(info), ReadReplyFile("rules-arma3-blob.bin"));
    EXPECT_EQ(run.Object.at("keywords"), *info.Keywords);
    const json& tags = run.Object.at("tags");
    EXPECT_EQ(tags.at("battleye"), true);
    EXPECT_EQ(tags.at("required_version"), 210);
    EXPECT_EQ(tags.at("server_state"), 7);
    EXPECT_EQ(tags.at("game_type"), "coop");
    EXPECT_EQ(tags.at("platform"), "w");
    EXPECT_EQ(tags.at("long_lat"), json::parse(R"({"longitude":0,"latitude":0})"));
    EXPECT_EQ(tags.at("unread"), json::array({"x?"}));
    EXPECT_EQ(run.Object.at("game_name"), "Arma 3");
    EXPECT_NE(run.Text.find("\nИгра (по AppID): Arma 3\n"), std::string::npos) << run.Text;
    const json& rules = run.Object.at("rule_list");
    EXPECT_EQ(rules.at("difficulty"),
              json::parse(R"({"level":3,"ai_level":2,"flags":{"advanced_flight_model":false,)"
                          R"("third_person_view":true,"weapon_crosshair":true}})"));
    EXPECT_EQ(rules.at("dlc"), json::parse(R"({"flags":17,"hashes":[305419896,2147418113]})"));
    EXPECT_EQ(rules.at("mods")[0].at("dlc"), true);
    EXPECT_EQ(rules.at("signatures"), json::parse(R"(["a3","cba_v3"])"));
}

}  // namespace
