// What the address and port boxes accept, and what becomes of each text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AddressText.h"
#include "QueryErrors.h"
#include "UdpSocket.h"

namespace {

struct THostCase {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> address;
};

void PrintTo(const THostCase& row, std::ostream* out) {
    *out << row.name;
}

class HostTextTest : public testing::TestWithParam<THostCase> {};

TEST_P(HostTextTest, ParsesLikeInetAton) {
    EXPECT_EQ(ParseIPv4Text(GetParam().text), GetParam().address);
}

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

struct TPortCase {
    const char* name;
    std::string text;
    std::optional<std::int32_t> value;
};

void PrintTo(const TPortCase& row, std::ostream* out) {
    *out << row.name;
}

class IntegerTextTest : public testing::TestWithParam<TPortCase> {};

TEST_P(IntegerTextTest, ConvertsLikeThePortBox) {
    EXPECT_EQ(ParseIntegerText(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerTextTest,
    testing::Values(
        TPortCase{"decimal", "27015", 27015}, TPortCase{"plus", "+27015", 27015},
        TPortCase{"leading_spaces", "  27015", 27015}, TPortCase{"dollar_hex", "$6987", 27015},
        TPortCase{"x_hex", "x6987", 27015}, TPortCase{"zero_x_hex", "0X6987", 27015},
        TPortCase{"minus_zero", "-0", 0}, TPortCase{"negative", "-1", -1},
        TPortCase{"hex_is_two_complement", "$FFFFFFFF", -1},
        TPortCase{"int_min", "-2147483648", INT32_MIN},
        TPortCase{"int_max", "2147483647", INT32_MAX},
        TPortCase{"past_int_max", "2147483648", std::nullopt},
        TPortCase{"nine_hex_digits", "$000006987", std::nullopt},
        TPortCase{"trailing_space", "27015 ", std::nullopt},
        TPortCase{"letters", "abc", std::nullopt}, TPortCase{"sign_only", "-", std::nullopt},
        TPortCase{"prefix_only", "$", std::nullopt}, TPortCase{"spaces_only", "   ", std::nullopt},
        TPortCase{"tab_before", "\t1", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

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
    EXPECT_EQ(socket.LookupHostAddr("127.1"), "127.1");
    EXPECT_EQ(socket.LookupHostAddr("192.0.2.456"), "");
    EXPECT_EQ(socket.LookupHostAddr("game.test"), "192.0.2.5");
    EXPECT_EQ(socket.LookupHostAddr("unknown.test"), "");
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

TEST_F(SocketAddrTest, PortTextsBecomePortsOrErrors) {
    EXPECT_EQ(socket.LookupPort(""), 0);
    EXPECT_EQ(socket.LookupPort("$6987"), 27015);
    EXPECT_EQ(socket.LookupPort("65535"), 65535);
    EXPECT_EQ(socket.LookupPort("domain"), 53);  // a service name, from the services database

    struct {
        std::string text;
        std::string message;
    } const invalid[] = {
        {"abc", "''abc'' is not a valid integer value"},
        {"27015 ", "''27015 '' is not a valid integer value"},
        {"99999999999", "''99999999999'' is not a valid integer value"},
    };
    for (const auto& c : invalid) {
        try {
            socket.LookupPort(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    for (const std::string text : {"70000", "-1", "65536", "$10000", "$FFFFFFFF"}) {
        try {
            socket.LookupPort(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const EPortRangeError& error) {
            EXPECT_EQ(error.what(),
                      "Недопустимый номер порта: " + text + " (допустимо от 0 до 65535)");
        }
    }
}

}  // namespace
