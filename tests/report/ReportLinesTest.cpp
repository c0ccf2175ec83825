// SPDX-License-Identifier: MIT
// The dialog's report (ReportLines): its seven lines from golden and sample replies, and the
// index of the line a reply cut short lacks. This suite runs on Linux and, cross-built, under wine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReplyTestData.h"
#include "report/ReportLines.h"
#include "stand-in/ReplyWriter.h"

namespace {

using TLines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// The report's lines

// An older 'm' reply, field by field.
const std::string kGoldenOld = Bytes(
    "\xFF\xFF\xFF\xFF"            // 0: header
    "m"                           // 4: reply type
    "192.0.2.7:7015\0"            // 5: server address
    "Dust\0"                      // 20: server name
    "de_dust2\0"                  // 25: current map
    "cstrike\0"                   // 34: game directory
    "Counter-Strike\0"            // 42: game description
    "\x0A"                        // 57: players
    "\x20"                        // 58: maximum players
    "\x2F\x64\x6C\x00\x00\x01");  // 59: protocol, type, environment, visibility, mod, anti-cheat

// The address is the one inside the reply. The count bytes 0x0A and 0x20 show as 10 and 32.
const TLines kGoldenOldLines = {
    "IP адрес сервера: 192.0.2.7:7015", "Название сервера: Dust",   "Текущая карта: de_dust2",
    "Директория игры: cstrike",         "Описание: Counter-Strike", "Кол-во игроков на сервере: 10",
    "Максимальное кол-во игроков: 32",
};

// A current 'I' reply, field by field.
const std::string kGoldenModern = Bytes(
    "\xFF\xFF\xFF\xFF"      // 0: header
    "I"                     // 4: reply type
    "\x11"                  // 5: protocol
    "Alpha\0"               // 6: server name
    "cp_well\0"             // 12: current map
    "tf\0"                  // 20: game directory
    "Team Fortress\0"       // 23: game description
    "\xB8\x01"              // 37: application id 440
    "\x0D"                  // 39: players
    "\xC8"                  // 40: maximum players
    "\x00\x64\x6C\x00\x01"  // 41: bots, type, environment, visibility, anti-cheat
    "1.0\0");               // 46: version

// This reply type carries no address, so the first line has the queried one, which is the default
// argument of Report. The maximum byte 0xC8 must show as 200; read as a signed char it would be
// -56.
const TLines kGoldenModernLines = {
    "IP адрес сервера: 192.0.2.9:27015",
    "Название сервера: Alpha",
    "Текущая карта: cp_well",
    "Директория игры: tf",
    "Описание: Team Fortress",
    "Кол-во игроков на сервере: 13",
    "Максимальное кол-во игроков: 200",
};

// Decodes and formats in one step, so these tests cover DecodeReply as well. The default address
// differs from those inside the old replies, which shows which of the two a line took.
TReport Report(std::string_view reply, std::string_view queried = "192.0.2.9:27015") {
    return ReportLines(DecodeReply(reply), queried);
}

TEST(ReportLines, GoldenOldReply) {
    const TReport report = Report(kGoldenOld);
    EXPECT_EQ(report.Lines, kGoldenOldLines);
    // Tests whether the optional is empty, not its number: a missing line with index 0 would fail
    // here as well.
    EXPECT_FALSE(report.MissingLine);
}

TEST(ReportLines, GoldenModernReplyShowsTheQueriedAddress) {
    const TReport report = Report(kGoldenModern);
    EXPECT_EQ(report.Lines, kGoldenModernLines);
    EXPECT_FALSE(report.MissingLine);
}

// A golden reply cut to `length` bytes: the lines before the first field it lacks, then that
// field's index.
struct TCut {
    const char* name;
    std::size_t length;
    // Index into the seven lines, from 0; empty when the cut reply still gives all of them.
    std::optional<int> missing;
    // Must not exceed the number of whole lines, since CheckCuts steps that far into them.
    std::size_t linesBefore;
};

void CheckCuts(const std::string& reply, const TLines& whole, const std::vector<TCut>& cuts) {
    for (const TCut& cut : cuts) {
        // Adds the cut's name to a failure message; otherwise the cuts of one test could not be
        // told apart.
        SCOPED_TRACE(cut.name);
        const TReport report = Report(reply.substr(0, cut.length));
        EXPECT_EQ(report.MissingLine, cut.missing);
        // The lines must equal the first ones of the whole report, so a cut field may not appear
        // as a partial or empty line.
        EXPECT_EQ(report.Lines,
                  TLines(whole.begin(), whole.begin() + static_cast<long>(cut.linesBefore)));
    }
}

TEST(ReportLines, TruncationsOfTheOldReply) {
    CheckCuts(kGoldenOld, kGoldenOldLines,
              {
                  {"nothing", 0, 0, 0},
                  {"inside the header", 3, 0, 0},
                  {"before the type", 4, 0, 0},
                  {"before the address", 5, 0, 0},
                  {"inside the address", 19, 0, 0},
                  {"before the name", 20, 1, 1},
                  {"inside the name", 24, 1, 1},
                  {"before the map", 25, 2, 2},
                  {"before the folder", 34, 3, 3},
                  {"before the game", 42, 4, 4},
                  {"inside the game", 56, 4, 4},
                  {"before the counts", 57, 5, 5},
                  {"between the counts", 58, 5, 5},
                  {"after the counts", 59, std::nullopt, 7},
              });
}

TEST(ReportLines, TruncationsOfTheModernReply) {
    CheckCuts(kGoldenModern, kGoldenModernLines,
              {
                  {"before the type", 4, 0, 0},
                  {"before the protocol", 5, 1, 1},
                  {"inside the name", 8, 1, 1},
                  {"before the map", 12, 2, 2},
                  {"before the folder", 20, 3, 3},
                  {"inside the game", 30, 4, 4},
                  {"inside the application id", 38, 5, 5},
                  {"between the counts", 40, 5, 5},
                  {"after the counts", 41, std::nullopt, 7},
              });
}

struct TSample {
    // Also the source of the test's name, which is the part before the first dot.
    const char* file;
    TLines lines;
};

void PrintTo(const TSample& row, std::ostream* out) {
    *out << row.file;
}

class SampleReportTest : public testing::TestWithParam<TSample> {};

TEST_P(SampleReportTest, ShowsThePublishedFields) {
    const std::string reply = ReadReplyFile(GetParam().file);
    // Stops on an empty file, which would otherwise show up as a confusing list of absent lines.
    ASSERT_FALSE(reply.empty());
    // Just css.bin expects this address back. The other rows expect a different one, which can
    // come from the reply alone.
    const TReport report = Report(reply, "203.0.113.9:27015");
    EXPECT_EQ(report.Lines, GetParam().lines);
    EXPECT_FALSE(report.MissingLine);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, SampleReportTest,
    testing::Values(
        TSample{"css.bin",
                {"IP адрес сервера: 203.0.113.9:27015",
                 "Название сервера: game2xs.com Counter-Strike Source #1", "Текущая карта: de_dust",
                 "Директория игры: cstrike", "Описание: Counter-Strike: Source",
                 "Кол-во игроков на сервере: 5", "Максимальное кол-во игроков: 16"}},
        TSample{"cs16.bin",
                {"IP адрес сервера: 198.51.100.110:27015",
                 "Название сервера: FR - VeryGames.net - Deatmatch - only surf_ski - ngR",
                 "Текущая карта: surf_ski", "Директория игры: cstrike", "Описание: Counter-Strike",
                 "Кол-во игроков на сервере: 12", "Максимальное кол-во игроков: 18"}},
        TSample{"lan.bin",
                {"IP адрес сервера: 203.0.113.30:27015", "Название сервера: Dim-ON",
                 "Текущая карта: de_cbble", "Директория игры: cstrike", "Описание: Counter-Strike",
                 "Кол-во игроков на сервере: 1", "Максимальное кол-во игроков: 23"}},
        TSample{"relay.bin",
                {"IP адрес сервера: 203.0.113.197:27020", "Название сервера: Castle Mortimus:0",
                 "Текущая карта: op4_kbase", "Директория игры: gearbox", "Описание: HLTV",
                 "Кол-во игроков на сервере: 0", "Максимальное кол-во игроков: 1"}}),
    [](const auto& row) {
        std::string name = row.param.file;
        // Drops the extension because gtest does not allow a dot in a test name: css.bin becomes
        // css.
        return name.substr(0, name.find('.'));
    });

TEST(ReportLines, LineBreaksInsideANameDoNotShiftTheFields) {
    // The name holds a lone line feed and a carriage return with a line feed; each byte becomes
    // one space, hence one space and then two. The count bytes are 0x0D and 0x0A, line break
    // characters themselves, and must still be read as 13 and 10. When editing the literal, keep
    // octal digits from following \0, or they become part of the escape.
    const std::string reply =
        Bytes("\xFF\xFF\xFF\xFFm192.0.2.4:5\0Two\nline\r\nname\0map\0dir\0game\0\x0D\x0A");
    EXPECT_EQ(Report(reply).Lines,
              (TLines{"IP адрес сервера: 192.0.2.4:5", "Название сервера: Two line  name",
                      "Текущая карта: map", "Директория игры: dir", "Описание: game",
                      "Кол-во игроков на сервере: 13", "Максимальное кол-во игроков: 10"}));
}

TEST(ReportLines, EmptyStringsAndZeroCounts) {
    // An empty string keeps its line with the label alone. The address in this reply is empty too,
    // and the queried one does not take its place.
    EXPECT_EQ(Report(ReadReplyFile("many-strings.bin")).Lines,
              (TLines{"IP адрес сервера: ", "Название сервера: ", "Текущая карта: ",
                      "Директория игры: ", "Описание: ", "Кол-во игроков на сервере: 200",
                      "Максимальное кол-во игроков: 200"}));
}

// The game with id 252490 counts past 255: its keywords' tags carry the figures, and its id only
// fits the extra data's game id.
TEST(ReportLines, TaggedCountsAbove255) {
    const TFixtureInfo info = TaggedCountsInfo();
    const TLines lines = Report(MakeModernReply(info)).Lines;
    // Stops before the two indexed reads below if the report came out short.
    ASSERT_EQ(lines.size(), 7u);
    // 280 and 300 do not fit the one-byte counts, so these figures show that the tags were used.
    EXPECT_EQ(lines[5], "Кол-во игроков на сервере: 280");
    EXPECT_EQ(lines[6], "Максимальное кол-во игроков: 300");
}

}  // namespace
