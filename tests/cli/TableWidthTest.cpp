// SPDX-License-Identifier: MIT
// The table form in a terminal's columns: names in wide characters, combining marks and emoji
// keep every column where the header puts it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "CliTestSupport.h"
#include "cli/CliTable.h"

namespace {

// The columns of the texts below as a terminal shows them, told apart here by their code points
// alone (the program's measure is not asked): the CJK, kana and full-width blocks and the emoji
// take two, the combining diacritics none, anything else one.
std::size_t TerminalColumns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
        }
        at += length;
        const bool wide = (code >= 0x3000 && code <= 0x9FFF) ||
                          (code >= 0xFF01 && code <= 0xFF60) ||
                          (code >= 0x1F300 && code <= 0x1FAFF);
        const bool mark = code >= 0x0300 && code <= 0x036F;
        columns += wide ? 2 : mark ? 0 : 1;
    }
    return columns;
}

TEST(TableCellWidth, PadsAndCutsByColumns) {
    const std::tuple<const char*, std::size_t, bool, const char*> cases[] = {
        {"服务器", 8, false, "服务器  "},
        {"服务器", 8, true, "  服务器"},
        {"服务器", 6, false, "服务器"},
        // Cut to five columns and "…": a third character would straddle the edge, its place is
        // a blank.
        {"服务器测试", 6, false, "服务… "},
        {"服务器测试", 6, true, " 服务…"},
        {"\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE", 3, false, "\xF0\x9F\x8E\xAE…"},
        // Two letters with their accents are two columns, not four.
        {"e\xCC\x81"
         "e\xCC\x81",
         2, false,
         "e\xCC\x81"
         "e\xCC\x81"},
        // A cut keeps the accent with its letter.
        {"e\xCC\x81"
         "e\xCC\x81z",
         2, false, "e\xCC\x81…"},
        {"Остреван", 5, false, "Остр…"},
    };
    for (const auto& [text, width, right, expected] : cases) {
        std::string out;
        AppendCell(out, text, width, right);
        EXPECT_EQ(out, expected) << text << " in " << width;
        EXPECT_EQ(TerminalColumns(out), width) << text << " in " << width;
    }
}

// A server of each kind of name, the table of their names, maps and player counts as the user
// runs it: every line as wide as the header, each column starting where the header's does.
TEST(TableColumns, LineUpWhateverTheNamesAreWrittenIn) {
    struct TServer {
        const char* Name;
        const char* Map;
    };
    const TServer kinds[] = {
        {"服务器", "de_dust2"},
        {"测试服务器测试服务器测试服务器测试服务器", "地图"},  // forty columns: cut
        {"Cafe\xCC\x81 de Paris", "cs_office"},
        {"\xF0\x9F\x8E\xAE Игровой \xF0\x9F\x8E\xAE", "de_inferno"},
        {"Сервер «Север»", "карта"},
        {"plain ascii", "ｄｅ＿ｎｕｋｅ"},
    };
    std::vector<std::unique_ptr<TFixtureServer>> servers;
    std::vector<std::string> args{"--format", "table", "--fields", "name,map,players"};
    for (const TServer& kind : kinds) {
        TFixtureInfo info;
        info.Name = kind.Name;
        info.Map = kind.Map;
        servers.push_back(std::make_unique<TFixtureServer>(Fixture::Answer(MakeOldReply(info))));
        args.push_back("127.0.0.1:" + std::to_string(servers.back()->Port()));
    }
    const TInProcessRun run = RunInProcess(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), std::size(kinds) + 1) << run.Out;

    // name (32 columns), two blanks, map (16), two blanks, players (6, to the right).
    constexpr std::size_t kMapColumn = 34;
    constexpr std::size_t kLineColumns = 58;
    const auto columnOf = [](const std::string& line, std::string_view text) {
        const std::size_t at = line.rfind(text);
        return at == std::string::npos ? std::string::npos : TerminalColumns(line.substr(0, at));
    };
    EXPECT_EQ(columnOf(lines[0], "Карта"), kMapColumn) << lines[0];
    EXPECT_EQ(TerminalColumns(lines[0]), kLineColumns) << lines[0];
    for (const TServer& kind : kinds) {
        const auto line = std::find_if(lines.begin() + 1, lines.end(), [&kind](const auto& text) {
            return text.find(kind.Map) != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << kind.Map << " in\n" << run.Out;
        EXPECT_EQ(columnOf(*line, kind.Map), kMapColumn) << *line;
        EXPECT_EQ(TerminalColumns(*line), kLineColumns) << *line;
        EXPECT_TRUE(line->ends_with("     3")) << *line;
    }
    // The long name cut after fifteen characters, its straddling sixteenth a blank.
    EXPECT_NE(run.Out.find("测试服务器测试服务器测试服务器… "), std::string::npos) << run.Out;
}

}  // namespace
