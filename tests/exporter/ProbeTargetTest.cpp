// SPDX-License-Identifier: MIT
#include "exporter/ProbeTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the two decisions made about a probe's target: whether its text reads as a host and port,
// and whether an address lies in the allowed networks. ReadProbeTarget returns either a host with
// a port or a fault, which TargetFaultText puts into words; ParseNetwork results fill a
// TAllowList, whose Allows gives the verdict. Most cases are rows of two tables, and gtest names
// each test by its row, so the names must be unique and hold only letters, digits and underscores.
struct TTargetCase {
    const char* Name;
    // A std::string and not a char pointer, because the row Nul holds a zero byte: 9 characters,
    // the zero and an x make the 11 given. A pointer would end at the zero and read as a valid
    // 127.0.0.1.
    std::string Text;
    bool Valid;
    // Compared with Host.Key(), which has no brackets: "[::1]:27017" gives ::1.
    std::string Host = {};
    // Rows that leave this out expect the port used when the text names none.
    std::uint16_t Port = 27015;
};

// Named in the test's output by its row.
void PrintTo(const TTargetCase& row, std::ostream* out) {
    *out << row.Name;
}

// A target that is no address says in its 400 which fault it is, as the command line and the
// plugin do, not one sentence for all.
TEST(ProbeTargetFault, EachFaultItsOwnWords) {
    const struct {
        const char* Text;
        const char* Says;
    } cases[] = {
        {"[127.0.0.1]:27015", "an IPv4 address is written without brackets"},
        {"127.0.0.256:27015", "a part of the address is too big"},
        {"127.0.0.1 127.0.0.2", "two addresses in one text"},
        {"127.0.0.1:", "the port is not a number from 1 to 65535"},
        {"[::1", "an IPv6 address needs its closing ']'"},
    };
    for (const auto& c : cases) {
        const TTargetReading target = ReadProbeTarget(c.Text);
        ASSERT_FALSE(target.Ok()) << c.Text;
        // Only a part of the sentence is compared, so the words around it may change freely.
        EXPECT_NE(TargetFaultText(c.Text, target.Fault).find(c.Says), std::string::npos)
            << c.Text << ": " << TargetFaultText(c.Text, target.Fault);
    }
}

class ProbeTargetText : public testing::TestWithParam<TTargetCase> {};

TEST_P(ProbeTargetText, ParsesOrRefuses) {
    const TTargetCase& c = GetParam();
    const TTargetReading target = ReadProbeTarget(c.Text);
    // ASSERT stops a row with the wrong verdict before its host or fault is looked at.
    ASSERT_EQ(target.Ok(), c.Valid) << TargetFaultText(c.Text, target.Fault);
    if (c.Valid) {
        EXPECT_EQ(target.Host.Key(), c.Host);
        EXPECT_EQ(target.Port, c.Port);
    } else {
        EXPECT_FALSE(TargetFaultText(c.Text, target.Fault).empty());
    }
}

// The port rows hold it to plain digits from 1 to 65535; strtol in base 0 would take "+80", "0x50"
// and " 80" as well. In "2001:db8::1:27015" the last part has five digits, one more than an IPv6
// group may have, and the text is refused, not split at its last colon.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeTargetText,
    testing::Values(
        TTargetCase{"Address", "127.0.0.1", true, "127.0.0.1"},
        TTargetCase{"AddressAndPort", "127.0.0.1:27016", true, "127.0.0.1", 27016},
        TTargetCase{"HostName", "game-1.example.org:28000", true, "game-1.example.org", 28000},
        TTargetCase{"BracketedIPv6", "[::1]:27017", true, "::1", 27017},
        TTargetCase{"BracketedIPv6NoPort", "[2001:db8::5]", true, "2001:db8::5"},
        TTargetCase{"HighestPort", "192.0.2.1:65535", true, "192.0.2.1", 65535},
        TTargetCase{"Empty", "", false}, TTargetCase{"PortZero", "127.0.0.1:0", false},
        TTargetCase{"PortTooLarge", "127.0.0.1:65536", false},
        TTargetCase{"PortWithSign", "127.0.0.1:+80", false},
        TTargetCase{"PortHex", "127.0.0.1:0x50", false},
        TTargetCase{"PortEmpty", "127.0.0.1:", false},
        TTargetCase{"PortWithBlank", "127.0.0.1: 80", false},
        TTargetCase{"BareIPv6", "::1", true, "::1"},
        TTargetCase{"BareIPv6WithPort", "2001:db8::1:27015", false},
        TTargetCase{"BareNotIPv6", "a::b::c", false},
        TTargetCase{"UnclosedBracket", "[::1:27015", false},
        TTargetCase{"JunkAfterBracket", "[::1]x", false},
        TTargetCase{"NotIPv6InBrackets", "[127.0.0.1]", false},
        TTargetCase{"Blank", "game server", false}, TTargetCase{"Slash", "127.0.0.1/probe", false},
        TTargetCase{"ShellText", "$(reboot)", false}, TTargetCase{"Cyrillic", "сервер.рф", false},
        TTargetCase{"EmptyLabel", "a..b", false}, TTargetCase{"LineBreak", "127.0.0.1\n", false},
        TTargetCase{"Nul", std::string("127.0.0.1\0x", 11), false},
        TTargetCase{"TooLong", std::string(254, 'a'), false}),
    [](const testing::TestParamInfo<TTargetCase>& row) { return std::string(row.param.Name); });

struct TAllowCase {
    const char* Name;
    // One matching network is enough: SecondNetwork passes by its second entry alone.
    std::vector<std::string> Networks;
    std::string Address;
    bool Allowed;
};

// Named in the test's output by its row.
void PrintTo(const TAllowCase& row, std::ostream* out) {
    *out << row.Name;
}

class AllowList : public testing::TestWithParam<TAllowCase> {};

TEST_P(AllowList, ChecksTheAddressAsItsFamily) {
    const TAllowCase& c = GetParam();
    std::vector<TNetwork> networks;
    for (const std::string& text : c.Networks) {
        const std::optional<TNetwork> network = ParseNetwork(text);
        // A row whose network does not parse must fail here, or it could pass as "not allowed" for
        // the wrong reason.
        ASSERT_TRUE(network) << text;
        networks.push_back(*network);
    }
    const std::optional<TIpAddress> address = ParseNetAddress(c.Address);
    ASSERT_TRUE(address) << c.Address;
    EXPECT_EQ(TAllowList(networks).Allows(*address), c.Allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllowList,
    testing::Values(
        TAllowCase{"Inside", {"192.0.2.0/24"}, "192.0.2.200", true},
        TAllowCase{"Outside", {"192.0.2.0/24"}, "198.51.100.1", false},
        TAllowCase{"LastOfNetwork", {"198.51.100.0/25"}, "198.51.100.127", true},
        TAllowCase{"PastNetwork", {"198.51.100.0/25"}, "198.51.100.128", false},
        TAllowCase{"OneHost", {"127.0.0.1"}, "127.0.0.1", true},
        TAllowCase{"OneHostOther", {"127.0.0.1"}, "127.0.0.2", false},
        TAllowCase{"Everything", {"0.0.0.0/0"}, "203.0.113.9", true},
        TAllowCase{"SecondNetwork", {"192.0.2.0/24", "127.0.0.0/8"}, "127.9.9.9", true},
        // A mapped address is its IPv4 address, whichever way either side is written.
        TAllowCase{"MappedAddressIPv4Network", {"127.0.0.0/8"}, "::ffff:127.0.0.1", true},
        TAllowCase{"MappedAddressOutside", {"127.0.0.0/8"}, "::ffff:192.0.2.1", false},
        TAllowCase{"MappedNetwork", {"::ffff:192.0.2.0/120"}, "192.0.2.9", true},
        TAllowCase{"MappedNetworkOutside", {"::ffff:192.0.2.0/120"}, "198.51.100.9", false},
        // The families stay apart: all of IPv6 holds no IPv4 address, nor the reverse.
        TAllowCase{"IPv6NetworkIPv4Address", {"::/0"}, "127.0.0.1", false},
        TAllowCase{"IPv4NetworkIPv6Address", {"0.0.0.0/0"}, "::1", false},
        TAllowCase{"IPv6Inside", {"2001:db8::/48"}, "2001:db8:0:1::7", true},
        TAllowCase{"IPv6Outside", {"2001:db8::/48"}, "2001:db8:1::7", false}),
    [](const testing::TestParamInfo<TAllowCase>& row) { return std::string(row.param.Name); });

// The table's tests run under the suite name Table/AllowList, so gtest keeps these plain tests
// apart from the fixture class of the same name.
TEST(AllowList, NoNetworkAllowsNothing) {
    // An empty list means that nothing is allowed, not that there is no limit.
    EXPECT_TRUE(TAllowList().Empty());
    EXPECT_FALSE(TAllowList().Allows(*ParseNetAddress("127.0.0.1")));
}

TEST(AllowList, RefusesMalformedNetworks) {
    for (const char* text :
         {"", "192.0.2.0/", "192.0.2.0/33", "192.0.2.0/-1", "192.0.2.0/+24", "192.0.2.1/24",
          "192.0.2/24", "0192.0.2.0/24", "::/129", "::ffff:192.0.2.0/95", "host.example/24",
          "192.0.2.0/24/24", "192.0.2.0/ 24"}) {
        EXPECT_FALSE(ParseNetwork(text)) << text;
    }
}

}  // namespace
