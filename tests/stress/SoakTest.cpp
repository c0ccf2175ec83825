// Ten thousand queries through the window's query flow, in a mix of answered, challenged, refused,
// changed port and changed host: every report is right, and the open descriptors and the heap stay
// flat. The servers run in a child process, so that their own bookkeeping is not counted.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "FormLogic.h"
#include "ReplyDecoder.h"
#include "ReplyWriter.h"
#include "StressSupport.h"

namespace {

using namespace std::chrono;

struct TSoakPorts {
    std::uint16_t First = 0;      // answers at once: server "first"
    std::uint16_t Second = 0;     // answers at once: server "second"
    std::uint16_t Challenge = 0;  // challenges once, then answers: server "challenged"
};

// The servers, in a forked child that ends when the pipe to it closes. Must be made while this
// process runs no other thread.
class TServerChild {
public:
    TServerChild() {
        int ports[2];
        int control[2];
        if (::pipe(ports) != 0 || ::pipe(control) != 0) {
            throw std::runtime_error("pipe() failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ports[0]);
            ::close(control[1]);
            ::_exit(Serve(ports[1], control[0]));
        }
        ::close(ports[1]);
        ::close(control[0]);
        control_ = control[1];
        const bool started = pid_ > 0 && ::read(ports[0], &ports_, sizeof ports_) ==
                                             static_cast<ssize_t>(sizeof ports_);
        ::close(ports[0]);
        if (!started) {
            throw std::runtime_error("the server process did not start");
        }
    }

    ~TServerChild() {
        ::close(control_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    const TSoakPorts& Ports() const { return ports_; }

private:
    static int Serve(int portsOut, int controlIn) {
        try {
            const TFixtureServer first(Fixture::Answer(MakeOldReply({.Name = "first"})));
            const TFixtureServer second(Fixture::Answer(MakeOldReply({.Name = "second"})));
            const TFixtureServer challenge(
                Fixture::ChallengeThenAnswer(1, MakeModernReply({.Name = "challenged"})));
            const TSoakPorts ports{first.Port(), second.Port(), challenge.Port()};
            if (::write(portsOut, &ports, sizeof ports) != static_cast<ssize_t>(sizeof ports)) {
                return 1;
            }
            char byte = 0;
            while (::read(controlIn, &byte, 1) > 0) {
            }
            return 0;
        } catch (...) {
            return 1;
        }
    }

    pid_t pid_ = -1;
    int control_ = -1;
    TSoakPorts ports_;
};

struct TSoakStep {
    const char* what;
    std::string host;
    std::string port;
    std::string name;  // the server name the report must show; empty: the unavailable notice
};

TEST(Soak, TenThousandMixedQueriesStayCorrectAndFlat) {
    const TServerChild servers;
    const TSoakPorts& ports = servers.Ports();
    const std::string first = std::to_string(ports.First);
    const std::string second = std::to_string(ports.Second);
    const std::string challenged = std::to_string(ports.Challenge);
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
        RunInfoQuery(socket, step.host, step.port,
                     [&](const std::string& line) { memo.push_back(line); });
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
