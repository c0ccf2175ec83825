// SPDX-License-Identifier: MIT
// One table of host and port texts against the one reader, as each program reads them: the
// windows (the address box's split, then the socket's rules), the command line, the exporter's
// targets and the plugin's -H. Each cell says what the program makes of the text:
//   "ADDRESS:PORT"  an address to ask
//   "name N:PORT"   a name to look up, told apart by N (any case, no root dot)
//   "bad"           no server: sent nowhere
//   "bad name"      a name the DNS cannot hold as written: sent to no resolver
//   "bad port"      a port that is no port: the program's port error
// The windows hand every name to their resolver, as they always have: for them a name is "name".

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "address/HostPort.h"
#include "query/QueryErrors.h"
#include "query/UdpSocket.h"

namespace {

struct TReaderCase {
    const char* Name;
    std::string Text;
    const char* Window;
    const char* CommandLine;
    const char* Exporter;
    const char* Plugin;  // the text as -H, with -p 27015
};

void PrintTo(const TReaderCase& row, std::ostream* out) {
    *out << row.Name;
}

std::string Cell(const TTargetReading& reading) {
    switch (reading.Fault) {
        case TAddressFault::None:
            break;
        case TAddressFault::BadPort:
        case TAddressFault::PortRange:
            return "bad port";
        case TAddressFault::BadName:
            return "bad name";
        default:
            return "bad";
    }
    if (reading.Host.Kind == THostKind::Name) {
        return "name " + reading.Key();
    }
    return reading.Key();
}

// The window's flow: the box's split, the port box's text when the box names no port, then the
// socket, whose look-ups here find nothing.
std::string WindowCell(const std::string& text) {
    TUdpSocket socket;
    socket.SetHostLookup([](const std::string&) { return std::nullopt; });
    const TBoxAddress box = SplitAddressBox(text);
    TAddressError why = TAddressError::None;
    try {
        const auto address = socket.GetSocketAddr(box.Host, box.Port.value_or("27015"), &why);
        if (address) {
            return FormatSocketAddr(*address);
        }
    } catch (const EConvertError&) {
        return "bad port";
    } catch (const EPortRangeError&) {
        return "bad port";
    }
    return why == TAddressError::HostNotFound ? "name" : "bad";
}

class AddressReader : public testing::TestWithParam<TReaderCase> {};

TEST_P(AddressReader, EveryProgramReadsTheTextItsWay) {
    const TReaderCase& c = GetParam();
    EXPECT_EQ(WindowCell(c.Text), c.Window) << "window";
    EXPECT_EQ(Cell(ReadTarget(c.Text, CommandLineRules())), c.CommandLine) << "command line";
    EXPECT_EQ(Cell(ReadTarget(c.Text, MonitoringRules())), c.Exporter) << "exporter";
    EXPECT_EQ(Cell(ReadTarget(c.Text, PluginRules(27015))), c.Plugin) << "plugin";
}

const char* const kLoop = "127.0.0.1:27015";

INSTANTIATE_TEST_SUITE_P(
    Table, AddressReader,
    testing::Values(
        // One server however it is written.
        TReaderCase{"Dotted", "127.0.0.1", kLoop, kLoop, kLoop, kLoop},
        TReaderCase{"OctalPart", "127.0.0.01", kLoop, kLoop, kLoop, kLoop},
        TReaderCase{"TwoParts", "127.1", kLoop, kLoop, kLoop, kLoop},
        TReaderCase{"MappedInBrackets", "[::ffff:127.0.0.1]", kLoop, kLoop, kLoop, kLoop},
        TReaderCase{"MappedBare", "::ffff:127.0.0.1", kLoop, kLoop, kLoop, kLoop},
        TReaderCase{"WithPort", "127.0.0.1:27016", "127.0.0.1:27016", "127.0.0.1:27016",
                    "127.0.0.1:27016", "127.0.0.1:27016"},
        // IPv6: a port only after brackets; two colons or more are an address alone.
        TReaderCase{"IPv6Bare", "::1", "[::1]:27015", "[::1]:27015", "[::1]:27015", "[::1]:27015"},
        TReaderCase{"IPv6LongestZerosShortened", "2001:DB8:0:0:0:0:0:1", "[2001:db8::1]:27015",
                    "[2001:db8::1]:27015", "[2001:db8::1]:27015", "[2001:db8::1]:27015"},
        TReaderCase{"IPv6BracketsAndPort", "[::1]:27016", "[::1]:27016", "[::1]:27016",
                    "[::1]:27016", "[::1]:27016"},
        TReaderCase{"IPv6BareWithPort", "2001:db8::1:27015", "bad", "bad", "bad", "bad"},
        TReaderCase{"IPv6Unclosed", "[::1", "bad", "bad", "bad", "bad"},
        TReaderCase{"AfterBracket", "[::1]x", "bad", "bad", "bad", "bad"},
        TReaderCase{"IPv4InBrackets", "[127.0.0.1]", "bad", "bad", "bad", "bad"},
        // Names: looked up by the windows whatever they hold, by the others only when a DNS name
        // can be them.
        TReaderCase{"Name", "game.example", "name", "name game.example:27015",
                    "name game.example:27015", "name game.example:27015"},
        TReaderCase{"TrailingDotAndCase", "Game.Example.", "name", "name game.example:27015",
                    "name game.example:27015", "name game.example:27015"},
        TReaderCase{"Blank", "foo bar", "name", "bad", "bad", "bad"},
        TReaderCase{"ShellText", "$(reboot)", "name", "bad", "bad", "bad"},
        TReaderCase{"Cyrillic", "сервер.рф", "name", "bad name", "bad name", "bad name"},
        TReaderCase{"EmptyLabel", "a..b", "name", "bad name", "bad name", "bad name"},
        TReaderCase{"LedByDigit", "3com.example", "bad", "name 3com.example:27015",
                    "name 3com.example:27015", "name 3com.example:27015"},
        TReaderCase{"NumberFormTooBig", "192.0.2.456", "bad", "bad", "bad", "bad"},
        TReaderCase{"Nul", std::string("127.0.0.1\0x", 11), "bad", "bad", "bad", "bad"},
        // Ports: the port box's forms for the window and the command line, decimal 1 to 65535
        // for the monitoring programs.
        TReaderCase{"PortZero", "127.0.0.1:0", "bad", "127.0.0.1:0", "bad port", "bad port"},
        TReaderCase{"HighestPort", "127.0.0.1:65535", "127.0.0.1:65535", "127.0.0.1:65535",
                    "127.0.0.1:65535", "127.0.0.1:65535"},
        TReaderCase{"PortPastTheRange", "127.0.0.1:65536", "bad port", "bad port", "bad port",
                    "bad port"},
        TReaderCase{"PortHex", "127.0.0.1:0x50", "127.0.0.1:80", "127.0.0.1:80", "bad port",
                    "bad port"},
        TReaderCase{"PortNotANumber", "127.0.0.1:abc", "bad port", "bad port", "bad port",
                    "bad port"},
        // What the address box keeps whole, and the other programs split.
        TReaderCase{"ColonAndNoPort", "127.0.0.1:", "bad", "bad", "bad", "bad"},
        TReaderCase{"PortAndNoHost", ":27016", "bad", "bad", "bad", "bad"},
        TReaderCase{"Empty", "", "bad", "bad", "bad", "bad"},
        TReaderCase{"BlanksAround", " 127.0.0.1:27016\t", "127.0.0.1:27016", "127.0.0.1:27016",
                    "bad port", "127.0.0.1:27016"}),
    [](const testing::TestParamInfo<TReaderCase>& row) { return std::string(row.param.Name); });

// ReadTarget's quick way, for the "a.b.c.d:port" lines of a long list, against its general way:
// under every program's rules the same reading for each text the quick way takes, the quick way
// taking the plain lines, and leaving every other text to the general way.
TEST(AddressReaderWays, TheQuickWayReadsAsTheGeneralWay) {
    const struct {
        const char* Name;
        std::string Text;
        bool Quick;  // taken the quick way (not under the plugin's HostOnly)
    } cases[] = {
        {"Plain", "192.0.2.1:27015", true},
        {"LowestPort", "192.0.2.1:1", true},
        {"HighestPort", "192.0.2.1:65535", true},
        {"AllZeros", "0.0.0.0:27015", true},
        {"ShortForm", "127.1:27015", true},
        {"OctalPart", "127.0.0.01:27015", true},
        {"HexPart", "0x7f.1:27015", true},
        {"PortPastTheRange", "192.0.2.1:65536", false},
        {"PortFarPastTheRange", "192.0.2.1:99999", false},
        {"PortSixDigits", "192.0.2.1:100000", false},
        {"PortZero", "192.0.2.1:0", false},
        {"PortLedByZero", "192.0.2.1:027015", false},
        {"PortSign", "192.0.2.1:+27015", false},
        {"PortHex", "192.0.2.1:0x50", false},
        {"PortName", "192.0.2.1:http", false},
        {"EmptyPort", "192.0.2.1:", false},
        {"ExtraColon", "192.0.2.1:27015:1", false},
        {"OctetPast255", "192.0.2.256:27015", false},
        {"Broadcast", "255.255.255.255:27015", false},
        {"FiveParts", "192.0.2.4.5:27015", false},
        {"SpaceBefore", " 192.0.2.1:27015", false},
        {"SpaceAfter", "192.0.2.1:27015 ", false},
        {"SpaceBeforeColon", "192.0.2.1 :27015", false},
        {"SpaceAfterColon", "192.0.2.1: 27015", false},
        {"TabAfter", "192.0.2.1:27015\t", false},
        {"Nul", std::string("192.0.2.1:2\0", 12), false},
        {"Name", "game.example:27015", false},
        {"LedByDigit", "3com.example:27015", false},
        {"IPv6", "[::1]:27015", false},
        {"NoHost", ":27015", false},
        {"NoPort", "192.0.2.1", false},
        {"Empty", "", false},
    };
    const auto same = [](const TTargetReading& a, const TTargetReading& b) {
        return a.Host == b.Host && a.Port == b.Port && a.Fault == b.Fault &&
               a.PortText == b.PortText;
    };
    // A service for every name, so that a port text taken the quick way could not hide one.
    const TTargetRules everyProgram[] = {
        CommandLineRules(),
        CommandLineRules([](const std::string&) { return std::optional<std::uint16_t>(80); }),
        MonitoringRules(),
        PluginRules(27015),
    };
    for (const auto& c : cases) {
        for (const TTargetRules& rules : everyProgram) {
            const std::optional<TTargetReading> quick = ReadPlainTarget(c.Text, rules);
            const TTargetReading general = ReadAnyTarget(c.Text, rules);
            EXPECT_EQ(quick.has_value(), c.Quick && !rules.HostOnly) << c.Name;
            if (quick) {
                EXPECT_TRUE(same(*quick, general))
                    << c.Name << ": " << Cell(*quick) << " and " << Cell(general);
            }
            EXPECT_TRUE(same(ReadTarget(c.Text, rules), general)) << c.Name;
        }
    }
}

}  // namespace

// Why a text names no server, as the one reader tells it under the command line's rules (the
// plugin's and the exporter's tell the same of a host): each cause its own fault, the nearest
// causes side by side.
TEST(AddressReaderFaults, EachTextItsCause) {
    const struct {
        const char* Name;
        std::string Text;
        TAddressFault Fault;
    } cases[] = {
        {"EmptyPort", "127.0.0.1:", TAddressFault::NoPort},
        {"EmptyPortAfterBrackets", "[::1]:", TAddressFault::NoPort},
        {"OnlyAPort", ":27015", TAddressFault::NoHost},
        {"Nothing", "", TAddressFault::NoHost},
        {"OctetPast255", "127.0.0.256:1", TAddressFault::OutOfRange},
        {"OctetFarPast255", "127.0.0.99999999999999999999:1", TAddressFault::OutOfRange},
        {"OctetPast255NoPort", "192.0.2.456", TAddressFault::OutOfRange},
        {"IPv6GroupPastFfff", "[::1:10000]:1", TAddressFault::OutOfRange},
        {"IPv4InBrackets", "[127.0.0.1]:20000", TAddressFault::BracketedIPv4},
        {"IPv4InBracketsNoPort", "[127.0.0.1]", TAddressFault::BracketedIPv4},
        {"ShortIPv4InBrackets", "[127.1]", TAddressFault::BracketedIPv4},
        {"TwoAddresses", "127.0.0.1:27015 127.0.0.2:27015", TAddressFault::TwoAddresses},
        {"TwoAddressesNoPorts", "127.0.0.1\t127.0.0.2", TAddressFault::TwoAddresses},
        {"TwoNamesWithPorts", "a.example:1 b.example:2", TAddressFault::TwoAddresses},
        {"AddressAndABadWord", "127.0.0.1:1 x:y", TAddressFault::NotIPv6},
        {"TwoWordsNoServer", "foo bar", TAddressFault::BadAddress},
        {"ShellText", "$(reboot)", TAddressFault::BadAddress},
        {"FiveParts", "192.0.2.4.5", TAddressFault::BadAddress},
        {"Cyrillic", "сервер.рф", TAddressFault::BadName},
        {"NotIPv6InBrackets", "[foo]", TAddressFault::NotIPv6},
        {"IPv6BareWithPort", "2001:db8::1:27015", TAddressFault::NotIPv6},
        {"Unclosed", "[::1", TAddressFault::Unclosed},
        {"AfterBracket", "[::1]x", TAddressFault::AfterBracket},
        {"PortNotANumber", "127.0.0.1:abc", TAddressFault::BadPort},
        {"PortPastTheRange", "127.0.0.1:65536", TAddressFault::PortRange},
        {"Fine", "127.0.0.1:27015", TAddressFault::None},
        {"FineIPv6", "[::1]:27015", TAddressFault::None},
        {"FineLedByDigit", "3com.example:1", TAddressFault::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadTarget(c.Text, CommandLineRules()).Fault, c.Fault) << c.Name;
        if (c.Fault != TAddressFault::BadPort && c.Fault != TAddressFault::TwoAddresses) {
            EXPECT_EQ(ReadTarget(c.Text, PluginRules(27015)).Fault, c.Fault) << c.Name;
        }
    }
}
