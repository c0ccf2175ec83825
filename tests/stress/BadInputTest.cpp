// Whatever is typed or pasted into the address and port boxes, the query flow of "Инфо" ends with
// the unavailable notice, a report, or an error whose box text is short and clear. Host names go
// through the socket's look-up seam: no DNS.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "FormLogic.h"
#include "QueryErrors.h"
#include "ReplyTestData.h"
#include "ReplyWriter.h"
#include "StressSupport.h"
#include "TextCodec.h"

namespace {

using namespace std::chrono;

enum class TOutcome { Report, Notice, ConvertError, RangeError };

struct TResult {
    TOutcome outcome = TOutcome::Notice;
    std::vector<std::string> memo;
    std::string boxText;  // the error box's text, for an error
};

class BadInput : public testing::Test {
protected:
    BadInput() : server_(Fixture::Answer(MakeOldReply({.Name = "typed"}))) {
        // Only "game.test" and one Cyrillic name resolve; every name asked for is kept.
        socket_.SetHostLookup([this](const std::string& name) -> std::optional<std::uint32_t> {
            lookedUp_.push_back(name);
            if (name == "game.test" || name == "сервер.тест") {
                return 0x7F000001;
            }
            return std::nullopt;
        });
    }

    std::string Port() const { return PortText(server_); }

    TResult Run(const std::string& host, const std::string& port) {
        TResult result;
        const auto start = steady_clock::now();
        try {
            RunInfoQuery(socket_, host, port,
                         [&](const std::string& line) { result.memo.push_back(line); });
            result.outcome = result.memo.size() == 7 ? TOutcome::Report : TOutcome::Notice;
            if (result.outcome == TOutcome::Notice) {
                EXPECT_EQ(result.memo, std::vector<std::string>{std::string(kUnavailableNotice)});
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
        EXPECT_LT(steady_clock::now() - start, kQueryEndsWithin);
        return result;
    }

    TFixtureServer server_;
    TUdpSocket socket_;
    std::vector<std::string> lookedUp_;
};

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST_F(BadInput, HostTexts) {
    const std::string port = Port();
    struct {
        const char* what;
        std::string host;
        TOutcome outcome;
    } const cases[] = {
        {"100 KB of letters", std::string(100 * 1024, 'a'), TOutcome::Notice},
        {"100 KB of digits", std::string(100 * 1024, '1'), TOutcome::Notice},
        {"100 KB after a good address", "127.0.0.1" + std::string(100 * 1024, ' '),
         TOutcome::Notice},
        {"leading space", " 127.0.0.1", TOutcome::Notice},
        {"trailing space", "127.0.0.1 ", TOutcome::Notice},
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

TEST_F(BadInput, PortTexts) {
    const unsigned port = server_.Port();
    const std::string decimal = std::to_string(port);
    struct {
        const char* what;
        std::string port;
        TOutcome outcome;
    } const cases[] = {
        {"plus sign", "+" + decimal, TOutcome::Report},
        {"leading space", " " + decimal, TOutcome::Report},
        {"trailing space", decimal + " ", TOutcome::ConvertError},
        {"0x prefix", Hex("0x%x", port), TOutcome::Report},
        {"$ prefix", Hex("$%X", port), TOutcome::Report},
        {"$FFFF: port 65535, where nobody listens", "$FFFF", TOutcome::Notice},
        {"$10000: one past the last port", "$10000", TOutcome::RangeError},
        {"-0: port 0", "-0", TOutcome::Notice},
        {"100 KB of digits", std::string(100 * 1024, '1'), TOutcome::ConvertError},
        {"100 KB of letters", std::string(100 * 1024, 'p'), TOutcome::ConvertError},
        {"100 KB of spaces, then a port out of range", std::string(100 * 1024, ' ') + "70000",
         TOutcome::RangeError},
        {"NUL after the port", decimal + std::string(1, '\0'), TOutcome::ConvertError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult result = Run("127.0.0.1", c.port);
        EXPECT_EQ(result.outcome, c.outcome);
        if (!result.boxText.empty()) {
            // Short enough to read, whole characters, and nothing cut off at a NUL.
            EXPECT_LE(result.boxText.size(), 200u) << result.boxText;
            EXPECT_TRUE(IsValidUtf8(result.boxText)) << result.boxText;
            EXPECT_EQ(result.boxText.find('\0'), std::string::npos);
        }
    }
}

TEST_F(BadInput, ErrorBoxTextsReadWell) {
    struct {
        std::string port;
        std::string boxText;
    } const cases[] = {
        {"27015 ", "''27015 '' is not a valid integer value."},
        {Bytes("27015\0"), "''27015?'' is not a valid integer value."},
        {std::string(100 * 1024, '1'),
         "''" + std::string(64, '1') + "...'' is not a valid integer value."},
        // Cut after whole characters only: the two-byte "п" straddles the 64th byte.
        {std::string(63, 'x') + "порт",
         "''" + std::string(63, 'x') + "п...'' is not a valid integer value."},
        {"$10000", "Недопустимый номер порта: $10000 (допустимо от 0 до 65535)"},
    };
    for (const auto& c : cases) {
        try {
            socket_.LookupPort(c.port);
            ADD_FAILURE() << "no error for " << c.boxText;
        } catch (const std::exception& error) {
            EXPECT_EQ(ErrorBoxText(error.what()), c.boxText);
        }
    }
}

TEST_F(BadInput, PortTextsOfTheIssue) {
    struct {
        const char* port;
        int number;  // -1: an error
    } const cases[] = {
        {"+27015", 27015}, {" 27015", 27015}, {"27015 ", -1}, {"0x6987", 27015},
        {"$FFFF", 65535},  {"$10000", -1},    {"-0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        if (c.number < 0) {
            EXPECT_ANY_THROW(socket_.LookupPort(c.port));
        } else {
            EXPECT_EQ(socket_.LookupPort(c.port), c.number);
        }
    }
}

}  // namespace
