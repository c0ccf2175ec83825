// SPDX-License-Identifier: MIT
// The list file's lines and the address texts as the batch asks them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AddressList.h"

namespace {

struct TLinesCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::pair<std::string, int>> Expected;  // the text and its line number
};

class AddressLinesTable : public ::testing::TestWithParam<TLinesCase> {};

TEST_P(AddressLinesTable, Reads) {
    const TLinesCase& c = GetParam();
    const std::vector<TListEntry> entries = AddressLines(c.Bytes, "servers.txt");
    ASSERT_EQ(entries.size(), c.Expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Text, c.Expected[i].first);
        EXPECT_EQ(OriginOf(entries[i]),
                  "servers.txt, строка " + std::to_string(c.Expected[i].second));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AddressLinesTable,
    ::testing::Values(
        TLinesCase{"Empty", "", {}},
        TLinesCase{"OnlyCommentsAndBlanks", "# servers\n\n   \n\t# none yet\r\n", {}},
        TLinesCase{"CommentAfterAnAddress", "127.0.0.1:27015  # main\n", {{"127.0.0.1:27015", 1}}},
        TLinesCase{"CommentRightAfterThePort", "127.0.0.1:27015#main", {{"127.0.0.1:27015", 1}}},
        TLinesCase{"BlanksAroundAreDropped",
                   " \t play.example.net:27016 \r\n",
                   {{"play.example.net:27016", 1}}},
        TLinesCase{
            "LineNumbersCountBlankLines", "\n# a\na\n\r\nb\nc", {{"a", 3}, {"b", 5}, {"c", 6}}},
        TLinesCase{"BlanksInsideStay", "a b:1\n", {{"a b:1", 1}}}),
    [](const ::testing::TestParamInfo<TLinesCase>& row) { return std::string(row.param.Name); });

TEST(TargetOf, SplitsHostAndPort) {
    const std::pair<const char*, TBatchTarget> cases[] = {
        {"127.0.0.1", {"127.0.0.1", "27015"}},
        {"127.0.0.1:27016", {"127.0.0.1", "27016"}},
        {"  127.0.0.1:27016\t", {"127.0.0.1", "27016"}},
        {":27016", {"", "27016"}},  // no host: a bad address, not a host name to look up
        {"", {"", "27015"}},
        {"host:", {"host:", "27015"}},
    };
    for (const auto& [text, expected] : cases) {
        const TBatchTarget target = TargetOf(text);
        EXPECT_EQ(target.HostText, expected.HostText) << text;
        EXPECT_EQ(target.PortText, expected.PortText) << text;
    }
}

}  // namespace
