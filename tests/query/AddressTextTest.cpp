// SPDX-License-Identifier: MIT
// What the address and port boxes accept, and what becomes of each text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AddressText.h"
#include "UdpSocket.h"

namespace {

struct THostCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    // Zero is a parsed address here, told apart from nullopt, a refusal.
    std::optional<std::uint32_t> address;
};

// GoogleTest prints a failed row through this, by its name instead of its raw bytes.
void PrintTo(const THostCase& row, std::ostream* out) {
    *out << row.name;
}

class HostTextTest : public testing::TestWithParam<THostCase> {};

TEST_P(HostTextTest, ParsesLikeInetAton) {
    EXPECT_EQ(ParseIPv4Text(GetParam().text), GetParam().address);
}

// The last part fills all the bytes that are left: in "192.0.513" it fills two, and 513 is 0x0201,
// which gives 0xC0000201. A leading 0 means octal, so 0177 is 127 and "08" is refused. 4294967296
// is 2^32, one more than 32 bits hold. The broadcast address is well formed but refused all the
// same.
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
// table, in tests/window/FormLogicTest.cpp.

// A socket whose host-name look-ups never reach DNS: "game.test" is known, nothing else is.
class SocketAddrTest : public testing::Test {
protected:
    SocketAddrTest() {
        socket.SetHostLookup([](const std::string& name) -> std::optional<std::uint32_t> {
            if (name == "game.test") {
                return 0xC0000205;
            }
            return std::nullopt;
        });
    }
    TUdpSocket socket;
};

TEST_F(SocketAddrTest, HostTextsBecomeAddressesOrNothing) {
    EXPECT_EQ(socket.LookupHostAddr(""), "0.0.0.0");
    // A numeric text comes back as it was written, not in its full dotted form. Only a looked-up
    // name is turned into dotted text.
    EXPECT_EQ(socket.LookupHostAddr("127.1"), "127.1");
    EXPECT_EQ(socket.LookupHostAddr("192.0.2.456"), "");
    EXPECT_EQ(socket.LookupHostAddr("game.test"), "192.0.2.5");
    EXPECT_EQ(socket.LookupHostAddr("unknown.test"), "");
    // The length is needed to keep the NUL and the "x" behind it. Without it the string would end
    // at the NUL and be the known name.
    EXPECT_EQ(socket.LookupHostAddr(std::string("game.test\0x", 11)), "");

    const auto address = socket.GetSocketAddr("game.test", "27015");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->Host, 0xC0000205u);
    EXPECT_EQ(address->Port, 27015);
    // Nothing to send to: no address, this machine's "any" address, broadcast, port 0.
    for (const char* host :
         {"", "0.0.0.0", "0", "255.255.255.255", "192.0.2.456", "unknown.test"}) {
        EXPECT_FALSE(socket.GetSocketAddr(host, "27015")) << host;
    }
    EXPECT_FALSE(socket.GetSocketAddr("127.0.0.1", ""));
    EXPECT_FALSE(socket.GetSocketAddr("127.0.0.1", "0"));
}

TEST(HostLookup, LocalhostComesFromTheHostsFile) {
    TUdpSocket socket;
    EXPECT_EQ(socket.LookupHostAddr("localhost"), "127.0.0.1");
}

}  // namespace
