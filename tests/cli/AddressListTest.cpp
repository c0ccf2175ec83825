// SPDX-License-Identifier: MIT
// The list file's lines and the address texts as the batch asks them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/AddressList.h"

namespace {

struct TLinesCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::pair<std::string, int>> Expected;  // the text and its line number
};

class AddressLinesTable : public ::testing::TestWithParam<TLinesCase> {};

TEST_P(AddressLinesTable, Reads) {
    const TLinesCase& c = GetParam();
    TAddressList list;
    list.AddFile("servers.txt", c.Bytes);
    ASSERT_EQ(list.Size(), c.Expected.size());
    for (std::size_t i = 0; i < list.Size(); ++i) {
        EXPECT_EQ(list.Text(i), c.Expected[i].first);
        EXPECT_EQ(list.Origin(i), "servers.txt, строка " + std::to_string(c.Expected[i].second));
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

// A text named again is one target; each of its entries is reached from the first, in order.
TEST(AddressList, SameTextIsOneTarget) {
    TAddressList list;
    list.Add(" a:1 ");
    list.AddFile("servers.txt", "b:2\na:1  # again\n\nb:2\na:1\n");
    EXPECT_EQ(list.Origin(0), "");
    ASSERT_EQ(list.Group(), 2u);
    EXPECT_EQ(list.Target(0).Host.Name, "a");
    EXPECT_EQ(list.Target(1).Host.Name, "b");
    const auto entriesOf = [&list](std::size_t target) {
        std::vector<std::uint32_t> entries;
        for (std::uint32_t i = list.FirstOf(target); i != TAddressList::kNone; i = list.NextOf(i)) {
            entries.push_back(i);
        }
        return entries;
    };
    EXPECT_EQ(entriesOf(0), (std::vector<std::uint32_t>{0, 2, 4}));
    EXPECT_EQ(entriesOf(1), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(list.Origin(4), "servers.txt, строка 5");
}

// Addresses of the command line before and after a file keep their own texts and no line.
TEST(AddressList, CommandLineAroundAFile) {
    TAddressList list;
    list.Add("x:1");
    list.AddFile("servers.txt", "\xEF\xBB\xBFy:2\n\n  z:3\n");
    list.Add(" w:4\t");
    list.Add("x:1");
    ASSERT_EQ(list.Size(), 5u);
    const std::pair<std::string_view, std::string> expected[] = {{"x:1", ""},
                                                                 {"y:2", "servers.txt, строка 1"},
                                                                 {"z:3", "servers.txt, строка 3"},
                                                                 {"w:4", ""},
                                                                 {"x:1", ""}};
    for (std::size_t i = 0; i < list.Size(); ++i) {
        EXPECT_EQ(list.Text(i), expected[i].first) << i;
        EXPECT_EQ(list.Origin(i), expected[i].second) << i;
    }
    EXPECT_EQ(list.Group(), 4u);
    EXPECT_EQ(list.NextOf(0), 4u);
}

// The short way for plain "a.b.c.d:port" lines makes the target the general reader makes,
// and leaves every other form to it.
TEST(TargetOf, PlainAddressesReadAsTheGeneralReaderReadsThem) {
    TTargetRules rules = CommandLineRules(nullptr);
    rules.DefaultPort = kDefaultPort;
    for (const char* text :
         {"192.0.2.1:27015", "127.0.0.1:1", "10.0.0.1:65535", "10.0.0.1:65536", "10.0.0.1:0",
          "10.0.0.1:027015", "10.0.0.1:", "10.0.0.1:99999", "255.255.255.255:27015",
          "0.0.0.0:27015", "01.2.3.4:27015", "1.2.3:27015", "1.2.3.4.5:27015", "256.1.1.1:1",
          "1.2.3.4: 5", "1.2.3.4:5x", "0x7f.0.0.1:27015", "1.2.3.4", "[::1]:27015"}) {
        const TBatchTarget fast = TargetOf(text);
        const TBatchTarget general = TBatchTarget::Of(ReadTarget(text, rules));
        EXPECT_EQ(fast.Host, general.Host) << text;
        EXPECT_EQ(fast.Port, general.Port) << text;
        EXPECT_EQ(fast.Fault, general.Fault) << text;
    }
}

TEST(TargetOf, SplitsHostAndPort) {
    const struct {
        const char* Text;
        std::string Host;  // THost::Key(): the address as written back, or the name
        std::uint16_t Port;
        TAddressFault Fault;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", 27015, TAddressFault::None},
        {"127.0.0.1:27016", "127.0.0.1", 27016, TAddressFault::None},
        {"  127.0.0.1:27016\t", "127.0.0.1", 27016, TAddressFault::None},
        // no host: a bad address, not a host name to look up
        {":27016", "", 27016, TAddressFault::NoHost},
        {"", "", 27015, TAddressFault::NoHost},
        {"host:", "host", 27015, TAddressFault::NoPort},
        {"::1", "::1", 27015, TAddressFault::None},  // IPv6, not an empty host
        {"[::1]:27016", "::1", 27016, TAddressFault::None},
    };
    for (const auto& c : cases) {
        const TBatchTarget target = TargetOf(c.Text);
        EXPECT_EQ(target.Host.Key(), c.Host) << c.Text;
        EXPECT_EQ(target.Port, c.Port) << c.Text;
        EXPECT_EQ(target.Fault, c.Fault) << c.Text;
    }
}

}  // namespace
