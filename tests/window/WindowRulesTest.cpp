// SPDX-License-Identifier: MIT
// The window's toolkit-free rules, the same for every front end (this suite runs on Linux and,
// cross-built, under wine): the port box's rules and the error box's text, the flow of "Инфо"
// with the address box's forms and with whatever else is typed or pasted into the boxes, and the
// handlers' error rule.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingForm.h"
#include "ReplyTestData.h"
#include "query/QueryErrors.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "window/InfoClick.h"
#include "window/RunHandler.h"

namespace {

using TLines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// The port box's rules: what each text queries, or the error and its box's text. Every port text
// of the address box ("host:port") follows the same rules.

struct TPortCase {
    const char* name;
    std::string text;
    std::optional<std::uint16_t> port;  // none: an error, whose box shows `box`
    std::string box;
};

void PrintTo(const TPortCase& row, std::ostream* out) {
    *out << row.name;
}

std::string NotAnInteger(const std::string& quoted) {
    return "''" + quoted + "'' is not a valid integer value.";
}

std::string OutOfRange(const std::string& quoted) {
    return "Недопустимый номер порта: " + quoted + " (допустимо от 0 до 65535)";
}

TPortCase Port(const char* name, std::string text, std::uint16_t port) {
    return {name, std::move(text), port, {}};
}

TPortCase Error(const char* name, std::string text, std::string box) {
    return {name, std::move(text), std::nullopt, std::move(box)};
}

class PortTextTest : public testing::TestWithParam<TPortCase> {};

TEST_P(PortTextTest, QueriesAPortOrShowsAnError) {
    const TPortCase& row = GetParam();
    const TUdpSocket socket;
    try {
        const std::uint16_t port = socket.LookupPort(row.text);
        EXPECT_EQ(std::optional(port), row.port);
    } catch (const EConvertError& error) {
        EXPECT_FALSE(row.port) << "EConvertError";
        EXPECT_EQ(ErrorBoxText(error.what()), row.box);
    } catch (const EPortRangeError& error) {
        EXPECT_FALSE(row.port) << "EPortRangeError";
        EXPECT_EQ(ErrorBoxText(error.what()), row.box);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortTextTest,
    testing::Values(Port("decimal", "27015", 27015), Port("plus", "+27015", 27015),
                    Port("leading_spaces", "  27015", 27015), Port("dollar_hex", "$6987", 27015),
                    Port("x_hex", "x6987", 27015), Port("zero_x_hex", "0X6987", 27015),
                    Port("dollar_ffff", "$FFFF", 65535), Port("last_port", "65535", 65535),
                    Port("minus_zero", "-0", 0), Port("empty", "", 0),
                    Port("service_name", "domain", 53),
                    Error("letters", "abc", NotAnInteger("abc")),
                    Error("markup_is_quoted_as_it_is", "<b>1</b>", NotAnInteger("<b>1</b>")),
                    Error("trailing_space", "27015 ", NotAnInteger("27015 ")),
                    Error("tab_before", "\t1", NotAnInteger("?1")),
                    Error("nul_after", Bytes("27015\0"), NotAnInteger("27015?")),
                    Error("sign_only", "-", NotAnInteger("-")),
                    Error("prefix_only", "$", NotAnInteger("$")),
                    Error("spaces_only", "   ", NotAnInteger("   ")),
                    Error("nine_hex_digits", "$000006987", NotAnInteger("$000006987")),
                    Error("past_int_max", "2147483648", NotAnInteger("2147483648")),
                    Error("long_digits_cut_at_64", std::string(100 * 1024, '1'),
                          NotAnInteger(std::string(64, '1') + "...")),
                    // Cut after whole characters only: the two-byte "п" straddles the 64th byte.
                    Error("cut_after_whole_characters", std::string(63, 'x') + "порт",
                          NotAnInteger(std::string(63, 'x') + "п...")),
                    Error("one_past_the_last_port", "65536", OutOfRange("65536")),
                    Error("dollar_10000", "$10000", OutOfRange("$10000")),
                    Error("negative", "-1", OutOfRange("-1")),
                    Error("hex_is_twos_complement", "$FFFFFFFF", OutOfRange("$FFFFFFFF")),
                    Error("int_max", "2147483647", OutOfRange("2147483647")),
                    Error("int_min", "-2147483648", OutOfRange("-2147483648")),
                    Error("spaces_then_out_of_range", std::string(100 * 1024, ' ') + "70000",
                          OutOfRange(std::string(64, ' ') + "..."))),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ErrorBoxText, AppendsAFullStopAfterLettersAndDigitsOnly) {
    EXPECT_EQ(ErrorBoxText("''abc'' is not a valid integer value"),
              "''abc'' is not a valid integer value.");
    EXPECT_EQ(ErrorBoxText("List index out of bounds (5)"), "List index out of bounds (5)");
    EXPECT_EQ(ErrorBoxText("port 7"), "port 7.");
    EXPECT_EQ(ErrorBoxText("done."), "done.");
    EXPECT_EQ(ErrorBoxText("why?"), "why?.");  // '?' comes after '.'
    EXPECT_EQ(ErrorBoxText("порт"), "порт.");
    EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDot) {
    EXPECT_EQ(ApplicationTitle("/usr/bin/ostrevan"), "ostrevan");
    EXPECT_EQ(ApplicationTitle("C:\\Games\\OSTREVAN.EXE"), "Ostrevan");
    EXPECT_EQ(ApplicationTitle("Project1.old.exe"), "Project1");
}

// ---------------------------------------------------------------------------------------------
// The flow of "Инфо"

// The report of the fixture's reply when the window queries it as 127.0.0.1.
TLines FixtureLines(const TFixtureInfo& info = {}) {
    return ReportLines(DecodeReply(MakeOldReply(info)), "").Lines;
}

// Runs the flow; the message of the error it threw, if any.
std::optional<std::string> Click(TUdpSocket& socket, TRecordingForm& form) {
    return RunHandler([&] { RunInfoClick(socket, form); });
}

TEST(RunInfoClick, ClearsTheMemoThenAppendsTheReportWhileBusy) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    TRecordingForm form;
    form.Address = Ascii("127.0.0.1");
    form.Port = Ascii(std::to_string(server.Port()));
    EXPECT_EQ(Click(socket, form), std::nullopt);
    EXPECT_EQ(form.Memo, FixtureLines());
    EXPECT_EQ(form.Calls, (TLines{"busy", "clear", "line", "line", "line", "line", "line", "line",
                                  "line", "idle"}));
}

TEST(RunInfoClick, AppendsTheLinesThenThrowsForAShortReply) {
    TFixtureServer server(Fixture::Answer(Bytes("\xFF\xFF\xFF\xFFm192.0.2.4:5\0name\0map\0")));
    TUdpSocket socket;
    TRecordingForm form;
    form.Address = Ascii("127.0.0.1");
    form.Port = Ascii(std::to_string(server.Port()));
    EXPECT_EQ(Click(socket, form), "List index out of bounds (3)");
    EXPECT_EQ(form.Memo, (TLines{"IP адрес сервера: 192.0.2.4:5", "Название сервера: name",
                                 "Текущая карта: map"}));
    EXPECT_EQ(form.Calls.back(), "idle");  // the pointer is back before the error box shows
}

TEST(RunInfoClick, UnansweredShowsTheNoticeOnly) {
    TUdpSocket socket;
    TRecordingForm form;
    form.Address = Ascii("127.0.0.1");
    form.Port = Ascii(std::to_string(UnusedLoopbackPort()));
    EXPECT_EQ(Click(socket, form), std::nullopt);
    EXPECT_EQ(form.Memo, TLines{"Сервер недоступен!!!"});
}

// What the address box may hold around or after the address, with the port box's text before and
// after the click; "PORT" stands for the fixture's port, and nobody listens at port 1.
struct TAddressCase {
    const char* name;
    std::string address;
    std::string portBox;
    bool answered;
    std::string portBoxAfter;
};

// Clicks once for each case with a new socket and checks the memo and the port box after it;
// how many were answered.
template <std::size_t N>
std::size_t ClickEach(const TAddressCase (&cases)[N]) {
    std::size_t answered = 0;
    for (const TAddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        TUdpSocket socket;
        TRecordingForm form;
        form.Address = Ascii(c.address);
        form.Port = Ascii(c.portBox);
        EXPECT_EQ(Click(socket, form), std::nullopt);
        EXPECT_EQ(form.Memo, c.answered ? FixtureLines() : TLines{"Сервер недоступен!!!"});
        EXPECT_EQ(form.Port.Shown, c.portBoxAfter);
        answered += c.answered ? 1 : 0;
    }
    return answered;
}

TEST(RunInfoClick, AddressTexts) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    const std::string port = std::to_string(server.Port());
    const TAddressCase cases[] = {
        {"leading space", " 127.0.0.1", port, true, port},
        {"trailing space", "127.0.0.1 ", port, true, port},
        {"tab and line end around", "\t127.0.0.1\r\n", port, true, port},
        {"address:port", "127.0.0.1:" + port, "1", true, port},
        {"address:port with blanks around", " 127.0.0.1:" + port + "\n", "1", true, port},
        {"a blank before the colon stays in the address", "127.0.0.1 :" + port, "1", false, port},
        {"a blank inside the address", "127.0. 0.1", port, false, port},
        {"ends in a colon", "127.0.0.1:", port, false, port},
        {"starts with a colon", ":" + port, "1", false, "1"},
    };
    EXPECT_EQ(server.Requests().size(), ClickEach(cases));
}

// Two colons or more make an IPv6 address, whose port is the port box's; "[v6]:port" carries a
// port of its own. The Windows program asks over IPv4 alone: there each is the notice.
TEST(RunInfoClick, IPv6AddressTexts) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})), 0, TFixtureBind::LoopbackIPv6);
    const std::string port = std::to_string(server.Port());
#ifdef _WIN32
    constexpr bool kAsked = false;
#else
    constexpr bool kAsked = true;
#endif
    const TAddressCase cases[] = {
        {"IPv6 address", "::1", port, kAsked, port},
        {"IPv6 address in brackets", "[::1]", port, kAsked, port},
        {"[IPv6]:port", " [::1]:" + port, "1", kAsked, port},
        {"a port after a bare IPv6 address is part of it", "::1:" + port, port, false, port},
    };
    EXPECT_EQ(server.Requests().size(), ClickEach(cases));
}

// A bad port after the address gives the port box's error; nothing is sent, and the port box
// keeps what it showed.
TEST(RunInfoClick, BadPortAfterTheAddressIsThePortBoxError) {
    TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TUdpSocket socket;
    TRecordingForm form;
    form.Address = Ascii("127.0.0.1:abc");
    form.Port = Ascii(std::to_string(server.Port()));
    EXPECT_EQ(Click(socket, form), "''abc'' is not a valid integer value");
    EXPECT_TRUE(form.Memo.empty());
    EXPECT_EQ(form.Port.Shown, std::to_string(server.Port()));
    EXPECT_TRUE(server.Requests().empty());
}

// The port text is quoted as the window showed it, not as the 8-bit bytes it sent, which in a
// legacy code page may happen to be valid UTF-8 of other letters ("Рё" in 1251 reads as "и").
TEST(RunInfoClick, AnErrorQuotesThePortTextAsShown) {
    for (const bool fromAddress : {false, true}) {
        SCOPED_TRACE(fromAddress ? "after the address" : "in the port box");
        TUdpSocket socket;
        TRecordingForm form;
        const TBoxText port{"\xD0\xB8", "Рё"};
        form.Address = fromAddress
                           ? TBoxText{"127.0.0.1:" + port.EightBit, "127.0.0.1:" + port.Shown}
                           : Ascii("127.0.0.1");
        form.Port = fromAddress ? Ascii("27015") : port;
        EXPECT_EQ(Click(socket, form), "''Рё'' is not a valid integer value");
    }
}

// Whatever is typed or pasted into the address and port boxes, the flow ends with the unavailable
// notice, a report, or an error whose box text is short and clear, and in time. Host names go
// through the socket's look-up seam: no DNS.
enum class TOutcome { Report, Notice, ConvertError, RangeError };

struct TTypedResult {
    TOutcome outcome = TOutcome::Notice;
    TLines memo;
    std::string boxText;  // the error box's text, for an error
};

// A bound that proves a query ends: its one second, with a wide margin for a loaded machine.
constexpr std::chrono::milliseconds kQueryEndsWithin{4000};

class TypedBoxText : public testing::Test {
protected:
    TypedBoxText() : server_(Fixture::Answer(MakeOldReply({.Name = "typed"}))) {
        // Only "game.test" and one Cyrillic name resolve; every name asked for is kept.
        socket_.SetHostLookup([this](const std::string& name) -> std::optional<std::uint32_t> {
            lookedUp_.push_back(name);
            if (name == "game.test" || name == "сервер.тест") {
                return 0x7F000001;
            }
            return std::nullopt;
        });
    }

    std::string Port() const { return std::to_string(server_.Port()); }

    TTypedResult Run(const std::string& host, const std::string& port) {
        TTypedResult result;
        const auto start = std::chrono::steady_clock::now();
        try {
            TRecordingForm form;
            form.Address = Ascii(host);
            form.Port = Ascii(port);
            RunInfoClick(socket_, form);
            result.memo = form.Memo;
            result.outcome = result.memo.size() == 7 ? TOutcome::Report : TOutcome::Notice;
            if (result.outcome == TOutcome::Notice) {
                EXPECT_EQ(result.memo, TLines{std::string(kUnavailableNotice)});
            } else {
                EXPECT_EQ(result.memo[1], "Название сервера: typed");
            }
        } catch (const EConvertError& error) {
            result.outcome = TOutcome::ConvertError;
            result.boxText = ErrorBoxText(error.what());
        } catch (const EPortRangeError& error) {
            result.outcome = TOutcome::RangeError;
            result.boxText = ErrorBoxText(error.what());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kQueryEndsWithin);
        return result;
    }

    TFixtureServer server_;
    TUdpSocket socket_;
    TLines lookedUp_;
};

TEST_F(TypedBoxText, HostTextsEndInAReportOrTheNotice) {
    const std::string port = Port();
    struct {
        const char* what;
        std::string host;
        TOutcome outcome;
    } const cases[] = {
        {"100 KB of letters", std::string(100 * 1024, 'a'), TOutcome::Notice},
        {"100 KB of digits", std::string(100 * 1024, '1'), TOutcome::Notice},
        {"100 KB of blanks after a good address", "127.0.0.1" + std::string(100 * 1024, ' '),
         TOutcome::Report},
        {"leading space", " 127.0.0.1", TOutcome::Report},
        {"trailing space", "127.0.0.1 ", TOutcome::Report},
        {"space inside", "127. 0.0.1", TOutcome::Notice},
        {"name with a space", "game .test", TOutcome::Notice},
        {"Cyrillic name that resolves", "сервер.тест", TOutcome::Report},
        {"Cyrillic name that does not", "сервер.рф", TOutcome::Notice},
        {"NUL after an address", Bytes("127.0.0.1\0"), TOutcome::Notice},
        {"NUL inside a name", Bytes("game.test\0evil"), TOutcome::Notice},
        {"good name, for contrast", "game.test", TOutcome::Report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.host, port).outcome, c.outcome);
    }
    // A NUL never reaches the look-up, where it would cut the name short.
    for (const std::string& name : lookedUp_) {
        EXPECT_EQ(name.find('\0'), std::string::npos);
    }
}

// What each port text converts to, and its error box's text, is the table above (PortTextTest).
// Here, what only the flow shows: a port where nobody listens or none can be queried ends with the
// notice, and an error ends the flow at once, whatever the text's length.
TEST_F(TypedBoxText, PortTextsEndInAReportTheNoticeOrAnError) {
    const std::string decimal = Port();
    struct {
        const char* what;
        std::string port;
        TOutcome outcome;
    } const cases[] = {
        {"plus sign", "+" + decimal, TOutcome::Report},
        {"$FFFF: port 65535, where nobody listens", "$FFFF", TOutcome::Notice},
        {"-0: port 0", "-0", TOutcome::Notice},
        {"100 KB of digits", std::string(100 * 1024, '1'), TOutcome::ConvertError},
        {"100 KB of spaces, then a port out of range", std::string(100 * 1024, ' ') + "70000",
         TOutcome::RangeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run("127.0.0.1", c.port).outcome, c.outcome);
    }
}

// ---------------------------------------------------------------------------------------------
// The socket settings of the form, and the handlers' error rule

TEST(ApplySocketSettings, OpensTheSocketAsTheFormSays) {
    TUdpSocket socket;
    ApplySocketSettings(socket, {"true", "bmNonBlocking", "127.0.0.1", "27015"});
    EXPECT_TRUE(socket.Active());
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(socket.BlockMode(), bmNonBlocking);
    EXPECT_EQ(socket.ConnectedAddressText(), "127.0.0.1:27015");

    TUdpSocket inactive;
    ApplySocketSettings(inactive, {"false", "bmBlocking", "192.0.2.1", "7"});
    EXPECT_FALSE(inactive.Active());
    EXPECT_EQ(inactive.BlockMode(), bmBlocking);
    EXPECT_EQ(inactive.RemoteHost(), "192.0.2.1");
    EXPECT_EQ(inactive.RemotePort(), "7");
}

TEST(RunHandler, ReturnsTheMessageOfWhateverEscapes) {
    EXPECT_EQ(RunHandler([] {}), std::nullopt);
    EXPECT_EQ(RunHandler([] { throw EListIndexError(5); }), "List index out of bounds (5)");
    EXPECT_EQ(RunHandler([] { throw std::runtime_error("broken"); }), "broken");
    EXPECT_EQ(RunHandler([] { throw 42; }), "Unknown error");
}

}  // namespace
