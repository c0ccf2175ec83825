// SPDX-License-Identifier: MIT
// What the address and port boxes accept, and what becomes of each text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "address/AddressText.h"
#include "address/NetAddress.h"
#include "query/UdpSocket.h"

// Failure messages show an address as its text.
void PrintTo(const TIpAddress& address, std::ostream* out) {
    *out << FormatHost(address);
}

namespace {

struct THostCase {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> address;
};

// Googletest finds this overload by the row's type, so it has to stay in the same namespace as
// THostCase; a failure then shows the row's name.
void PrintTo(const THostCase& row, std::ostream* out) {
    *out << row.name;
}

class HostTextTest : public testing::TestWithParam<THostCase> {};

TEST_P(HostTextTest, ParsesLikeInetAton) {
    EXPECT_EQ(ParseIPv4Text(GetParam().text), GetParam().address);
}

// With fewer than four parts, the last one fills all the bytes left: in "192.0.513" the 513 is
// 0x0201, which ends the address in 2.1 and makes 0xC0000201. A leading 0 means octal and 0x means
// hex, so "08" fails on its digit. 4294967296 is 2 to the power 32, one more than four bytes hold.
// Names must be unique and made of letters, digits and underscores, since they become test names.
INSTANTIATE_TEST_SUITE_P(Table, HostTextTest,
                         testing::Values(THostCase{"dotted", "127.0.0.1", 0x7F000001},
                                         THostCase{"three_parts", "192.0.513", 0xC0000201},
                                         THostCase{"two_parts", "127.1", 0x7F000001},
                                         THostCase{"one_part", "2130706433", 0x7F000001},
                                         THostCase{"octal_and_hex", "0177.0x0.0.01", 0x7F000001},
                                         THostCase{"zero", "0.0.0.0", 0u},
                                         THostCase{"part_too_big", "192.0.2.456", std::nullopt},
                                         THostCase{"broadcast", "255.255.255.255", std::nullopt},
                                         THostCase{"bad_octal_digit", "192.0.2.08", std::nullopt},
                                         THostCase{"hex_without_digits", "192.0x.2.1",
                                                   std::nullopt},
                                         THostCase{"five_parts", "192.0.2.1.5", std::nullopt},
                                         THostCase{"empty_part", "192..2.1", std::nullopt},
                                         THostCase{"trailing_dot", "192.0.2.1.", std::nullopt},
                                         THostCase{"trailing_space", "192.0.2.1 ", std::nullopt},
                                         THostCase{"one_part_overflow", "4294967296", std::nullopt},
                                         THostCase{"letters", "localhost", std::nullopt},
                                         THostCase{"empty", "", std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

// The port box's texts (ParseIntegerText and LookupPort) and their error boxes' texts are one
// table, in tests/window/WindowRulesTest.cpp.

// A socket whose host-name look-ups never reach DNS: "game.test" and "v6.test" are known,
// nothing else is.
class SocketAddrTest : public testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the look-up is in place before the test
    // body runs and no socket state passes between tests.
    SocketAddrTest() {
        socket.SetHostLookup([](const std::string& name) -> std::optional<TIpAddress> {
            if (name == "v6.test") {
                return ParseIPv6Text("2001:db8::5");
            }
            if (name == "game.test") {
                return 0xC0000205;
            }
            return std::nullopt;
        });
    }
    TUdpSocket socket;
};

// Checks the address and the reason together. HostNotFound is only for a text that went to the
// look-up and found nothing; a malformed or unusable address is NotQueryable. The row with a null
// character is built with its length, 11, so that the null and the x after it stay in the text:
// read only up to the null, it would be the known name "game.test".
TEST_F(SocketAddrTest, HostTextsBecomeAddressesOrNothing) {
    const auto v6 = *ParseIPv6Text("2001:db8::5");
    const struct {
        std::string Host;
        std::optional<TIpAddress> Address;
        TAddressError Why;
    } cases[] = {
        {"127.1", TIpAddress(0x7F000001), TAddressError::None},
        {"game.test", TIpAddress(0xC0000205), TAddressError::None},
        {"v6.test", v6, TAddressError::None},
        {"2001:db8::5", v6, TAddressError::None},
        {"[2001:db8::5]", v6, TAddressError::None},
        {"::ffff:127.0.0.1", TIpAddress(0x7F000001), TAddressError::None},
        // Nothing to send to: no address, this machine's "any" address, broadcast, bad forms.
        {"", std::nullopt, TAddressError::NotQueryable},
        {"0.0.0.0", std::nullopt, TAddressError::NotQueryable},
        {"0", std::nullopt, TAddressError::NotQueryable},
        {"::", std::nullopt, TAddressError::NotQueryable},
        {"255.255.255.255", std::nullopt, TAddressError::NotQueryable},
        {"192.0.2.456", std::nullopt, TAddressError::NotQueryable},
        {"1::2::3", std::nullopt, TAddressError::NotQueryable},
        {"[::1", std::nullopt, TAddressError::NotQueryable},
        {"name:with:colons", std::nullopt, TAddressError::NotQueryable},
        {std::string("game.test\0x", 11), std::nullopt, TAddressError::NotQueryable},
        {"unknown.test", std::nullopt, TAddressError::HostNotFound},
    };
    for (const auto& row : cases) {
        // Set anew for each row, so that a reason left by the row before cannot satisfy this one.
        TAddressError why = TAddressError::None;
        EXPECT_EQ(socket.ResolveHost(row.Host, &why), row.Address) << row.Host;
        EXPECT_EQ(why, row.Why) << row.Host;
    }

    // The whole way from two texts to an address with its port. The ASSERT ends the test when
    // there is none, before the lines below dereference it.
    const auto address = socket.GetSocketAddr("game.test", "27015");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->Host, TIpAddress(0xC0000205));
    EXPECT_EQ(address->Port, 27015);
    // An empty port and port 0 give no address, and no exception either, since one would fail the
    // test. The host is valid in each case, so the port alone decides, for IPv4 and IPv6 alike.
    EXPECT_FALSE(socket.GetSocketAddr("127.0.0.1", ""));
    EXPECT_FALSE(socket.GetSocketAddr("127.0.0.1", "0"));
    EXPECT_FALSE(socket.GetSocketAddr("::1", "0"));
}

TEST(HostLookup, LocalhostComesFromTheHostsFile) {
    TUdpSocket socket;
    EXPECT_EQ(socket.ResolveHost("localhost"), TIpAddress(0x7F000001));
}

// Read and written back: the shortest form (RFC 5952), lower case, a mapped IPv4 one as IPv4.
TEST(IPv6Text, ReadsEveryFormAndWritesTheShortest) {
    const struct {
        const char* Text;
        const char* Shown;  // null: not an IPv6 address
    } cases[] = {
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"fe80::1:2", "fe80::1:2"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"1::2::3", nullptr},
        {":1", nullptr},
        {"1:", nullptr},
        {"12345::", nullptr},
        {"::g", nullptr},
        {"::1.2.3", nullptr},
        {"::1.2.3.256", nullptr},
        {"::01.2.3.4", nullptr},
        {"fe80::1%eth0", nullptr},
        {"[::1]", nullptr},
        {"", nullptr},
    };
    for (const auto& row : cases) {
        const auto address = ParseIPv6Text(row.Text);
        if (row.Shown == nullptr) {
            EXPECT_FALSE(address) << row.Text;
            // A refused text has no address to write back, and Shown is null here, so the row
            // ends.
            continue;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the address.
        ASSERT_TRUE(address) << row.Text;
        EXPECT_EQ(FormatHost(*address), row.Shown) << row.Text;
    }
    // The brackets keep the colons of an IPv6 address apart from the one before the port; IPv4
    // needs none.
    EXPECT_EQ(FormatSocketAddr({*ParseIPv6Text("::1"), 27016}), "[::1]:27016");
    EXPECT_EQ(FormatSocketAddr({TIpAddress(0x7F000001), 27016}), "127.0.0.1:27016");
}

}  // namespace

namespace {

// A label may have 63 characters but not 64, and hyphens and underscores are allowed. A name in
// other letters passes only in its xn-- form.
TEST(DnsName, OnlyWhatTheDnsCanHoldIsAsked) {
    const std::vector<std::string> names = {"game.test", "a-b_c.example", "xn--e1afmkfd.test",
                                            std::string(63, 'a') + ".test"};
    for (const std::string& name : names) {
        EXPECT_TRUE(CouldBeDnsName(name)) << name;
    }
    // The last text is given its length, 3, since without it the string would end at the null and
    // be just "a".
    const std::vector<std::string> notNames = {"",
                                               "сервер.тест",
                                               "a b",
                                               "a..b",
                                               ".a",
                                               std::string(64, 'a'),
                                               std::string(254, 'a'),
                                               std::string("a\0b", 3)};
    for (const std::string& name : notNames) {
        EXPECT_FALSE(CouldBeDnsName(name)) << name;
    }
}

}  // namespace
