// Decoding of reply datagrams into the report's lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReplyDecoder.h"
#include "ReplyTestData.h"
#include "TextCodec.h"

namespace {

using TLines = std::vector<std::string>;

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

// One entry per field, in the order of the report, so an index here is also the number MissingLine
// gives. The address is the one inside the reply.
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

// Offsets at which each field of the golden replies starts, and the missing index a reply cut
// there reports.
struct TCut {
    // Bytes kept from the start of the golden reply.
    std::size_t length;
    // Index of the report line that could not be made, or -1 when the report must name none.
    int missing;
    // Report lines still expected ahead of the missing one.
    std::size_t linesBefore;
};

TEST(DecodeReply, EmptyReplyIsTheUnavailableNotice) {
    const TReport report = DecodeReply("", "192.0.2.4:5");
    EXPECT_EQ(report.Lines, TLines{"Сервер недоступен!!!"});
    EXPECT_FALSE(report.MissingLine);
}

TEST(DecodeReply, GoldenOldReply) {
    // The queried address differs from the one in the reply on purpose, so the test fails if the
    // wrong one is shown.
    const TReport report = DecodeReply(kGoldenOld, "127.0.0.1:27015");
    EXPECT_EQ(report.Lines, kGoldenOldLines);
    EXPECT_FALSE(report.MissingLine);
}

TEST(DecodeReply, GoldenModernReplyShowsTheQueriedAddress) {
    const TReport report = DecodeReply(kGoldenModern, "127.0.0.1:27015");
    // This layout has no address field, so the first line comes from the second argument. The
    // maximum is the byte 0xC8, shown as 200; read as a signed char it would be negative.
    EXPECT_EQ(report.Lines, (TLines{
                                "IP адрес сервера: 127.0.0.1:27015",
                                "Название сервера: Alpha",
                                "Текущая карта: cp_well",
                                "Директория игры: tf",
                                "Описание: Team Fortress",
                                "Кол-во игроков на сервере: 13",
                                "Максимальное кол-во игроков: 200",
                            }));
    EXPECT_FALSE(report.MissingLine);
}

// Every cut inside a field reports that field missing, after the lines of the fields before it.
TEST(DecodeReply, TruncationsOfTheOldReply) {
    const TCut cuts[] = {
        {0, -1, 0}, {3, 0, 0},  {4, 0, 0},  {5, 0, 0},  {19, 0, 0}, {20, 1, 1}, {24, 1, 1},
        {25, 2, 2}, {34, 3, 3}, {42, 4, 4}, {56, 4, 4}, {57, 5, 5}, {58, 5, 5}, {59, -1, 7},
    };
    for (const TCut& cut : cuts) {
        const TReport report = DecodeReply(kGoldenOld.substr(0, cut.length), "q:1");
        SCOPED_TRACE("cut at " + std::to_string(cut.length));
        if (cut.missing < 0) {
            EXPECT_FALSE(report.MissingLine);
        } else {
            // An empty MissingLine is unequal to any number, so this also fails when nothing was
            // reported missing.
            EXPECT_EQ(report.MissingLine, cut.missing);
        }
        // The empty reply is left out because its one line is the notice, not a part of the golden
        // lines.
        if (cut.length > 0) {
            EXPECT_EQ(report.Lines,
                      TLines(kGoldenOldLines.begin(),
                             kGoldenOldLines.begin() + static_cast<long>(cut.linesBefore)));
        }
    }
}

TEST(DecodeReply, TruncationsOfTheModernReply) {
    // Cut before the protocol byte, inside the name, inside the description, inside the
    // application id, and between the two counts.
    const TCut cuts[] = {{5, 1, 1}, {8, 1, 1}, {30, 4, 4}, {38, 5, 5}, {40, 5, 5}, {41, -1, 7}};
    for (const TCut& cut : cuts) {
        const TReport report = DecodeReply(kGoldenModern.substr(0, cut.length), "q:1");
        SCOPED_TRACE("cut at " + std::to_string(cut.length));
        // Only the number of lines is compared; their text is checked on the whole reply in
        // GoldenModernReplyShowsTheQueriedAddress.
        EXPECT_EQ(report.Lines.size(), cut.linesBefore);
        if (cut.missing < 0) {
            EXPECT_FALSE(report.MissingLine);
        } else {
            EXPECT_EQ(report.MissingLine, cut.missing);
        }
    }
}

struct TSample {
    const char* file;
    TLines lines;
};

// Without this GoogleTest would print the row as raw bytes, which does not tell which sample
// failed.
void PrintTo(const TSample& row, std::ostream* out) {
    *out << row.file;
}

class SampleReplyTest : public testing::TestWithParam<TSample> {};

TEST_P(SampleReplyTest, DecodesAsPublished) {
    const std::string reply = ReadReplyFile(GetParam().file);
    // An empty reply would decode to the unavailable notice and fail below with a misleading
    // difference, so the test stops here.
    ASSERT_FALSE(reply.empty());
    const TReport report = DecodeReply(reply, "203.0.113.9:27015");
    EXPECT_EQ(report.Lines, GetParam().lines);
    EXPECT_FALSE(report.MissingLine);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, SampleReplyTest,
    testing::Values(
        TSample{"css.bin",
                {"IP адрес сервера: 203.0.113.9:27015",
                 "Название сервера: game2xs.com Counter-Strike Source #1", "Текущая карта: de_dust",
                 "Директория игры: cstrike", "Описание: Counter-Strike: Source",
                 "Кол-во игроков на сервере: 5", "Максимальное кол-во игроков: 16"}},
        TSample{"cs16.bin",
                {"IP адрес сервера: 77.111.194.110:27015",
                 "Название сервера: FR - VeryGames.net - Deatmatch - only surf_ski - ngR",
                 "Текущая карта: surf_ski", "Директория игры: cstrike", "Описание: Counter-Strike",
                 "Кол-во игроков на сервере: 12", "Максимальное кол-во игроков: 18"}},
        TSample{"lan.bin",
                {"IP адрес сервера: 192.168.10.3:27015", "Название сервера: Dim-ON",
                 "Текущая карта: de_cbble", "Директория игры: cstrike", "Описание: Counter-Strike",
                 "Кол-во игроков на сервере: 1", "Максимальное кол-во игроков: 23"}},
        TSample{"relay.bin",
                {"IP адрес сервера: 192.168.1.197:27020", "Название сервера: Castle Mortimus:0",
                 "Текущая карта: op4_kbase", "Директория игры: gearbox", "Описание: HLTV",
                 "Кол-во игроков на сервере: 0", "Максимальное кол-во игроков: 1"}}),
    [](const auto& row) {
        std::string name = row.param.file;
        // A dot is not allowed in a test name, so cs16.bin becomes cs16. Two samples that differ
        // only after the first dot would clash.
        return name.substr(0, name.find('.'));
    });

TEST(DecodeReply, LineBreaksInsideANameDoNotShiftTheFields) {
    // The counts are the bytes 0x0D and 0x0A, the same values as the line breaks in the name, and
    // must come out as 13 and 10. Nothing follows them, which is enough for a full report.
    const std::string reply =
        Bytes("\xFF\xFF\xFF\xFFm192.0.2.4:5\0Two\nline\r\nname\0map\0dir\0game\0\x0D\x0A");
    const TReport report = DecodeReply(reply, "");
    // Each line-break byte turns into one space, so the CR LF pair leaves two. Fields end at zero
    // bytes only, which keeps the map and the rest in their places.
    EXPECT_EQ(report.Lines,
              (TLines{"IP адрес сервера: 192.0.2.4:5", "Название сервера: Two line  name",
                      "Текущая карта: map", "Директория игры: dir", "Описание: game",
                      "Кол-во игроков на сервере: 13", "Максимальное кол-во игроков: 10"}));
}

TEST(DecodeReply, EmptyStringsAndZeroCounts) {
    const TReport report = DecodeReply(ReadReplyFile("many-strings.bin"), "");
    // A field that is present but empty still gets its line, with nothing after the label, so the
    // counts remain the sixth and seventh lines.
    EXPECT_EQ(report.Lines,
              (TLines{"IP адрес сервера: ", "Название сервера: ", "Текущая карта: ",
                      "Директория игры: ", "Описание: ", "Кол-во игроков на сервере: 200",
                      "Максимальное кол-во игроков: 200"}));
}

struct TTextCase {
    const char* name;
    // Filled from plain literals, which end at their first zero byte, so a case with a zero inside
    // would need an explicit length.
    std::string bytes;
    std::string shown;
};

void PrintTo(const TTextCase& row, std::ostream* out) {
    *out << row.name;
}

class FieldTextTest : public testing::TestWithParam<TTextCase> {};

TEST_P(FieldTextTest, IsShownAsUtf8) {
    EXPECT_EQ(FieldToDisplay(GetParam().bytes), GetParam().shown);
}

// Bytes that are valid UTF-8 are kept; otherwise the whole field is read as Windows-1251. So C0
// AF, an overlong form, becomes the two letters АЇ, and a lone D0 becomes Р. The byte 98 has no
// character in that code page and gives U+FFFD. Control characters become one space each in either
// case. The names are used as test names unchanged, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldTextTest,
    testing::Values(TTextCase{"ascii", "de_dust2", "de_dust2"},
                    TTextCase{"utf8_cyrillic", "Сервер", "Сервер"},
                    TTextCase{"cp1251_cyrillic", "\xD1\xE5\xF0\xE2\xE5\xF0", "Сервер"},
                    TTextCase{"cp1251_yo_and_quotes", "\xA8\xEB\xEA\xE0 \xAB\xBB", "Ёлка «»"},
                    TTextCase{"cp1251_undefined_byte", "a\x98z", "a\xEF\xBF\xBDz"},
                    TTextCase{"utf8_overlong_is_not_utf8", "\xC0\xAF", "АЇ"},
                    TTextCase{"utf8_surrogate_is_not_utf8", "\xED\xA0\x80", "н\xC2\xA0Ђ"},
                    TTextCase{"utf8_cut_short_is_not_utf8", "\xD0", "Р"},
                    TTextCase{"utf8_four_bytes", "\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
                    TTextCase{"control_characters_become_spaces", "a\tb\x1B[0m\r\n", "a b [0m  "}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
