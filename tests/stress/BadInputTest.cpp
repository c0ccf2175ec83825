// Whatever is typed or pasted into the address and port boxes, the query flow of "Инфо" ends with
// the unavailable notice, a report, or an error whose box text is short and clear. Host names go
// through the socket's look-up seam: no DNS.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "FormLogic.h"
#include "QueryErrors.h"
#include "ReplyTestData.h"
#include "ReplyWriter.h"
#include "StressSupport.h"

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

TEST_F(BadInput, HostTexts) {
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

// What each port text converts to, and its error box's text, is one table (FormLogicTest.cpp).
// Here, what only the flow shows: a port where nobody listens or none can be queried ends with the
// notice, and an error ends the flow at once, whatever the text's length.
TEST_F(BadInput, PortTexts) {
    const std::string decimal = std::to_string(server_.Port());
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

}  // namespace
