// SPDX-License-Identifier: MIT
// The batch's timer queue on made-up times: what comes due, in which order, and what a pruning
// keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "batch/TimerQueue.h"

namespace {

using namespace std::chrono;

// Drives the timer queue with made-up moments an hour past the clock's epoch, so no test here
// sleeps or reads the clock. TServers plays the queue's owner: Arm raises a server's serial and
// builds the timer that carries it, and Stale, handed to both Push and PopDue, tells whether a
// timer has since been replaced. PopAll drains the queue up to a chosen moment, and the tests
// compare what came out with what was armed last.
const TQueryClock::time_point kStart = TQueryClock::time_point() + hours(1);

// The owner's side: each server's serial, as the batch keeps it; a timer of an older serial, or
// of a server that finished, is stale.
struct TServers {
    std::vector<std::uint32_t> Serial;
    std::vector<bool> Finished;
    explicit TServers(std::size_t count) : Serial(count, 0), Finished(count, false) {}
    bool Stale(const TBatchTimer& timer) const {
        // After two Arm calls for server 0 its serial is 2, so the timer with serial 1 is stale
        // and the one with serial 2 is live.
        return Finished[timer.Server] || Serial[timer.Server] != timer.Serial;
    }
    TBatchTimer Arm(std::uint32_t server, TQueryClock::time_point at) {
        // The serial rises before the timer is built, so a server's first timer carries 1 and the
        // one before it is already stale when Push runs.
        return {at, server, ++Serial[server]};
    }
};

std::vector<TBatchTimer> PopAll(TTimerQueue& queue, const TServers& servers,
                                TQueryClock::time_point now) {
    std::vector<TBatchTimer> due;
    const auto stale = [&servers](const TBatchTimer& timer) { return servers.Stale(timer); };
    // An empty optional ends the loop: nothing live is due by `now`. With time_point::max() the
    // queue is drained.
    while (const std::optional<TBatchTimer> timer = queue.PopDue(now, stale)) {
        due.push_back(*timer);
    }
    return due;
}

TEST(TimerQueue, ComesDueEarliestFirstAndOnlyWhenDue) {
    // The index is the server. Servers 1 and 3 tie at 5 ms, and no order between the two is asked
    // for.
    const int dueMs[] = {40, 5, 30, 5, 0, 100, 20, 60};
    TServers servers(std::size(dueMs));
    TTimerQueue queue;
    const auto stale = [&servers](const TBatchTimer& timer) { return servers.Stale(timer); };
    for (std::uint32_t i = 0; i < std::size(dueMs); ++i) {
        queue.Push(servers.Arm(i, kStart + milliseconds(dueMs[i])), stale);
    }
    EXPECT_EQ(queue.NextAt(), kStart);

    const std::vector<TBatchTimer> first = PopAll(queue, servers, kStart + milliseconds(30));
    ASSERT_EQ(first.size(), 5u);  // 0, 5, 5, 20, 30: a timer due at the very moment comes
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_LE(first[i - 1].At, first[i].At);
    }
    EXPECT_EQ(first.back().At, kStart + milliseconds(30));
    EXPECT_EQ(queue.NextAt(), kStart + milliseconds(40));

    const std::vector<TBatchTimer> rest = PopAll(queue, servers, TQueryClock::time_point::max());
    ASSERT_EQ(rest.size(), 3u);
    // Server 5 was armed for 100 ms, the latest of the 40, 60 and 100 left over.
    EXPECT_EQ(rest.back().Server, 5u);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.NextAt(), TQueryClock::time_point::max());
}

TEST(TimerQueue, ReArmedTimerReplacesTheEarlierOne) {
    TServers servers(3);
    TTimerQueue queue;
    const auto stale = [&servers](const TBatchTimer& timer) { return servers.Stale(timer); };
    // Server 0 re-armed earlier, server 1 re-armed later, server 2 finished.
    queue.Push(servers.Arm(0, kStart + milliseconds(50)), stale);
    queue.Push(servers.Arm(1, kStart + milliseconds(10)), stale);
    queue.Push(servers.Arm(2, kStart + milliseconds(20)), stale);
    queue.Push(servers.Arm(0, kStart + milliseconds(15)), stale);
    // Server 1's replaced timer at 10 ms is now the earliest in the queue, so PopDue has to get
    // past a stale one to reach 15 ms.
    queue.Push(servers.Arm(1, kStart + milliseconds(70)), stale);
    // Set after the last Push, so only PopDue can find this timer stale.
    servers.Finished[2] = true;

    const std::vector<TBatchTimer> due = PopAll(queue, servers, TQueryClock::time_point::max());
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].Server, 0u);
    EXPECT_EQ(due[0].At, kStart + milliseconds(15));
    EXPECT_EQ(due[1].Server, 1u);
    EXPECT_EQ(due[1].At, kStart + milliseconds(70));
}

// Many re-arms over few servers, and many servers armed once each: a pruning must drop only
// stale timers, and the queue must stay about as large as the timers still armed.
TEST(TimerQueue, PruningKeepsEveryLiveTimerAndBoundsTheQueue) {
    struct TCase {
        const char* Name;
        std::uint32_t Servers;
        std::uint32_t Arms;
        // The cap on Size() after a push, stale timers included. The second case has no stale
        // ones, so its cap is its 5000 servers.
        std::size_t LargestQueue;
    } const cases[] = {
        {"a few servers re-armed again and again", 100, 200000, TTimerQueue::kMinPrune},
        {"more servers armed than a pruning's floor, all live", 5000, 5000, 5000},
        {"many servers, each re-armed a few times", 3000, 12000, 2 * 3000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServers servers(c.Servers);
        TTimerQueue queue;
        const auto stale = [&servers](const TBatchTimer& timer) { return servers.Stale(timer); };
        std::mt19937 random(7);
        std::vector<TQueryClock::time_point> latest(c.Servers);
        std::size_t largest = 0;
        for (std::uint32_t arm = 0; arm < c.Arms; ++arm) {
            // Arms go round the servers in turn, so 12000 arms over 3000 servers give each one
            // four.
            const std::uint32_t server = arm % c.Servers;
            latest[server] = kStart + microseconds(random() % 1000000);
            queue.Push(servers.Arm(server, latest[server]), stale);
            largest = std::max(largest, queue.Size());
        }
        EXPECT_LE(largest, c.LargestQueue);

        const std::vector<TBatchTimer> due = PopAll(queue, servers, TQueryClock::time_point::max());
        // The count together with `seen` proves exactly one timer for each server, neither lost
        // nor doubled.
        ASSERT_EQ(due.size(), c.Servers);
        std::vector<bool> seen(c.Servers, false);
        for (std::size_t i = 0; i < due.size(); ++i) {
            EXPECT_FALSE(seen[due[i].Server]);
            seen[due[i].Server] = true;
            EXPECT_EQ(due[i].At, latest[due[i].Server]);
            if (i > 0) {
                EXPECT_LE(due[i - 1].At, due[i].At);
            }
        }
    }
}

}  // namespace
