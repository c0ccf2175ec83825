// SPDX-License-Identifier: MIT
// Ten thousand queries through the window's query flow, in a mix of answered, challenged, refused,
// changed port and changed host: every report is right, and the open descriptors and the heap stay
// flat. The servers run in a child process, so that their own bookkeeping is not counted.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FixtureProcess.h"
#include "RecordingForm.h"
#include "StressSupport.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "window/InfoClick.h"

namespace {

using namespace std::chrono;

struct TSoakStep {
    const char* what;
    std::string host;
    std::string port;
    std::string name;  // the server name the report must show; empty: the unavailable notice
};

TEST(Soak, TenThousandMixedQueriesStayCorrectAndFlat) {
    const TFixtureProcess servers({
        Fixture::Answer(MakeOldReply({.Name = "first"})),
        Fixture::Answer(MakeOldReply({.Name = "second"})),
        Fixture::ChallengeThenAnswer(1, MakeModernReply({.Name = "challenged"})),
    });
    const std::string first = std::to_string(servers.Ports()[0]);
    const std::string second = std::to_string(servers.Ports()[1]);
    const std::string challenged = std::to_string(servers.Ports()[2]);
    const std::string refused = ClosedPort();

    // Consecutive steps differ in host or port text, so most of them close and re-create the
    // socket; the repeated first step keeps it.
    const std::vector<TSoakStep> cycle = {
        {"answered", "127.0.0.1", first, "first"},
        {"answered again, socket kept", "127.0.0.1", first, "first"},
        {"changed port", "127.0.0.1", second, "second"},
        {"challenged", "127.0.0.1", challenged, "challenged"},
        {"refused port", "127.0.0.1", refused, ""},
        {"changed host, short form", "127.1", first, "first"},
        {"changed host, by name", "game.test", second, "second"},
        {"unknown host name", "nowhere.test", first, ""},
    };

    TUdpSocket socket;
    socket.SetHostLookup([](const std::string& name) -> std::optional<std::uint32_t> {
        return name == "game.test" ? std::optional<std::uint32_t>(0x7F000001) : std::nullopt;
    });

    std::vector<std::string> memo;
    const auto query = [&](const TSoakStep& step, int index) {
        memo.clear();
        const auto start = steady_clock::now();
        TRecordingForm form;
        form.Address = Ascii(step.host);
        form.Port = Ascii(step.port);
        RunInfoClick(socket, form);
        memo = form.Memo;
        const auto took = steady_clock::now() - start;
        if (step.name.empty()) {
            ASSERT_EQ(memo, std::vector<std::string>{std::string(kUnavailableNotice)})
                << "query " << index << ": " << step.what;
        } else {
            ASSERT_EQ(memo.size(), 7u) << "query " << index << ": " << step.what;
            ASSERT_EQ(memo[1], "Название сервера: " + step.name)
                << "query " << index << ": " << step.what;
        }
        ASSERT_LT(took, kQueryEndsWithin) << "query " << index << ": " << step.what;
    };

    ASSERT_EQ(cycle.size(), 8u);
    constexpr int kQueries = 10000;
    constexpr int kWarmUp = 400;  // caches of the libraries beneath fill up first
    std::size_t heapAfterWarmUp = 0;
    int descriptorsAfterWarmUp = 0;
    for (int i = 0; i < kQueries; ++i) {
        const TSoakStep& step = cycle[static_cast<std::size_t>(i) % cycle.size()];
        ASSERT_NO_FATAL_FAILURE(query(step, i));
        if (i + 1 == kWarmUp) {
            heapAfterWarmUp = HeapInUse();
            descriptorsAfterWarmUp = OpenDescriptors();
        }
    }
    // The loop ends on the step of the cycle that the warm-up ended on, so the socket is in the
    // same state at both counts.
    static_assert(kQueries % 8 == kWarmUp % 8);
    EXPECT_EQ(OpenDescriptors(), descriptorsAfterWarmUp);
    EXPECT_LE(HeapInUse(), heapAfterWarmUp + 16 * 1024)
        << "heap in use grew from " << heapAfterWarmUp << " to " << HeapInUse() << " bytes";
}

}  // namespace
