// SPDX-License-Identifier: MIT
// A server's outcome decoded once: its game by the table, Bohemia's rules and Arma 3's tags only
// where the game calls for them, and the query-port hint of a silent game port, worded.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ReplyTestData.h"
#include "report/GameWords.h"
#include "report/ServerReport.h"
#include "stand-in/ReplyWriter.h"

namespace {

// Leaving the rules out keeps that result unset, which stands for rules that were never asked for,
// not for a query that failed.
std::shared_ptr<const TBatchOutcome> Outcome(std::uint16_t port, TQueryResult info,
                                             std::optional<std::string> rules = std::nullopt) {
    // Created as non-const so that the fields can be filled in; the return converts it to a
    // pointer to const.
    auto outcome = std::make_shared<TBatchOutcome>();
    outcome->Address = TSocketAddr{TIpAddress(0x7F000001), port};
    outcome->Info = std::move(info);
    if (rules) {
        outcome->Rules = TQueryResult::Answered(*rules, std::chrono::microseconds(100), 1);
    }
    return outcome;
}

// The short id field holds only 16 bits, so 221100 is cut to 24492 there, while the game id
// carries the full number. A game with a larger id can be found only through the latter.
TQueryResult InfoOf(std::uint32_t appId, std::optional<std::string> keywords = std::nullopt) {
    TFixtureInfo info;
    info.AppId = static_cast<std::uint16_t>(appId & 0xFFFF);
    info.GameId = appId;
    info.Keywords = std::move(keywords);
    return TQueryResult::Answered(MakeModernReply(info), std::chrono::microseconds(100), 1);
}

struct TGameCase {
    const char* Name;
    std::uint32_t AppId;
    std::optional<std::string> Rules;  // the rules reply, when they were asked
    const char* Named;                 // the game the caller names, or null
    const char* GameName;              // expected, or null
    std::optional<TBohemiaForm> Form;  // of the decoded rules, or none
    bool Tags;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name instead
// of a dump of its bytes.
void PrintTo(const TGameCase& c, std::ostream* os) {
    *os << c.Name;
}

class ServerReportGame : public ::testing::TestWithParam<TGameCase> {};

TEST_P(ServerReportGame, DecodesWhatItsGameCallsFor) {
    const TGameCase& c = GetParam();
    // Each case sends the same keywords, so whether tags appear depends on the game and not on the
    // reply having any.
    const TServerReport report =
        DecodeOutcome("x", Outcome(27016, InfoOf(c.AppId, "bt,r210"), c.Rules),
                      c.Named ? GameByShortName(c.Named) : nullptr);
    // An empty string stands for no game on both sides. The game reported is the one the reply's
    // id leads to: the unknown id named "dayz" still has none, although its rules are decoded as
    // DayZ's.
    EXPECT_EQ(report.Game ? std::string(report.Game->DisplayName) : "",
              c.GameName ? c.GameName : "");
    EXPECT_EQ(report.Bohemia ? std::optional(report.Bohemia->Form) : std::nullopt, c.Form);
    // The form tells only which decoding was chosen; this checks that it also produced a blob.
    if (report.Bohemia) {
        EXPECT_TRUE(report.Bohemia->Blob);
    }
    EXPECT_EQ(report.ArmaTags.has_value(), c.Tags);
    // The port is the same throughout and each case has an answered info query, so no hint is due.
    EXPECT_TRUE(report.PortHints.empty());
}

const std::string kDayZRules = ReadReplyFile("rules-dayz-blob.bin");
const std::string kArmaRules = ReadReplyFile("rules-arma3-blob.bin");

// The named game picks the decoding when it has one. "valheim" has none, so the DayZ reply's own
// game decides and the form is still DayZ. With an unknown id and no name, nothing is decoded.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerReportGame,
    ::testing::Values(
        // The id past 16 bits is the game id's low 24 bits.
        TGameCase{"DayZByTheGameId", 221100, kDayZRules, nullptr, "DayZ", TBohemiaForm::DayZ,
                  false},
        TGameCase{"DayZWithoutRulesDecodesNothing", 221100, std::nullopt, nullptr, "DayZ",
                  std::nullopt, false},
        TGameCase{"DayZsServerToolId", 223350, kDayZRules, nullptr, "DayZ", TBohemiaForm::DayZ,
                  false},
        TGameCase{"UnknownIdKeepsItsRules", 1234567, kDayZRules, nullptr, nullptr, std::nullopt,
                  false},
        TGameCase{"UnknownIdNamedDayZ", 1234567, kDayZRules, "dayz", nullptr, TBohemiaForm::DayZ,
                  false},
        TGameCase{"NamedGameWithoutADecodingLeavesTheReplys", 221100, kDayZRules, "valheim", "DayZ",
                  TBohemiaForm::DayZ, false},
        TGameCase{"Arma3HasTags", 107410, kArmaRules, nullptr, "Arma 3", TBohemiaForm::Arma3, true},
        TGameCase{"Arma3TagsWithoutRules", 107410, std::nullopt, nullptr, "Arma 3", std::nullopt,
                  true},
        // A blob is recognised by the game, never by what the rules look like.
        TGameCase{"OtherGameWithABlob", 440, kDayZRules, nullptr, "Team Fortress 2", std::nullopt,
                  false}),
    [](const ::testing::TestParamInfo<TGameCase>& row) { return std::string(row.param.Name); });

// The hint belongs to a server that did not answer at a game port whose queries go elsewhere.
TEST(ServerReportHint, OnlyASilentOrClosedGamePortHasOne) {
    // The last member is the number of hints expected. Port 2456 gives one when silent or refused
    // and none once it answers; 2457 is where the queries belong, so silence there gives none;
    // 2302 is shared by two games and gives two.
    const std::tuple<const char*, std::uint16_t, TQueryResult, std::size_t> cases[] = {
        {"SilentValheim", 2456, TQueryResult::Failed(TQueryFailure::Timeout), 1},
        {"RefusedValheim", 2456, TQueryResult::Failed(TQueryFailure::Refused), 1},
        {"AnsweredAtAGamePort", 2456, InfoOf(892970), 0},
        {"SilentQueryPort", 2457, TQueryResult::Failed(TQueryFailure::Timeout), 0},
        {"TwoGames", 2302, TQueryResult::Failed(TQueryFailure::Timeout), 2},
    };
    for (const auto& [name, port, info, hints] : cases) {
        const TServerReport report = DecodeOutcome("x", Outcome(port, info));
        EXPECT_EQ(report.PortHints.size(), hints) << name;
    }
}

// One hint puts the query port after a semicolon, while two hints give each game its own port in
// brackets and join them with "and".
TEST(GameWords, PortHintInBothLanguages) {
    const std::vector<TQueryPortHint> valheim = QueryPortHints(2456);
    EXPECT_EQ(PortHintText(2456, valheim),
              "2456 — игровой порт Valheim; на запросы он отвечает на порту 2457");
    EXPECT_EQ(PortHintEnglish(2456, valheim),
              "2456 is Valheim's game port; its queries are answered on 2457");
    const std::vector<TQueryPortHint> bohemia = QueryPortHints(2302);
    EXPECT_EQ(PortHintText(2302, bohemia),
              "2302 — игровой порт DayZ (запросы — на порту 27016) и Arma 3 (запросы — на порту "
              "2303)");
    EXPECT_EQ(PortHintEnglish(2302, bohemia),
              "2302 is the game port of DayZ (queries on 27016) and Arma 3 (queries on 2303)");
    // With nothing to hint at, the text is empty, not a sentence without a game.
    EXPECT_EQ(PortHintText(27015, QueryPortHints(27015)), "");
}

// Every error and field has its own stable name.
TEST(GameWords, BlobNamesAreSnakeCaseAndDistinct) {
    // Both loops fill this one set, so a field key that equals an error code fails as well as a
    // repeat within either enum.
    std::set<std::string_view> names;
    // The loop relies on the enum running from 0 without gaps and ending at IdTooLong. An error
    // added after that one is not visited until this bound is moved.
    for (int e = 0; e <= static_cast<int>(TBlobError::IdTooLong); ++e) {
        // The field and the offset are fixed fillers here, since only the error varies.
        const TBlobFailure failure{static_cast<TBlobError>(e), TBlobField::ModName, 37};
        const std::string_view code = BlobErrorCode(failure.Error);
        EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        EXPECT_TRUE(names.insert(code).second) << code;
        EXPECT_FALSE(BlobFailureText(failure).empty());
    }
    // Signature has to remain the last field for this loop to reach them all.
    for (int f = 0; f <= static_cast<int>(TBlobField::Signature); ++f) {
        const std::string_view key = BlobFieldKey(static_cast<TBlobField>(f));
        EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        EXPECT_TRUE(names.insert(key).second) << key;
    }
    // Pins the full wording once: the error, then the field's name in quotes, then the offset, 37,
    // exactly as passed in.
    EXPECT_EQ(BlobFailureText({TBlobError::LengthPastEnd, TBlobField::ModName, 37}),
              "длина выходит за конец данных в поле «имя мода» (смещение 37)");
}

}  // namespace
