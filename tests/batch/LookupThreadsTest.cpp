// SPDX-License-Identifier: MIT
// The batch's look-up threads through the resolver seam, with resolvers of the test's own: no DNS
// is asked.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/LookupThreads.h"

namespace {

using namespace std::chrono;

// Feeds names to TLookupThreads with scripted resolvers and checks what each server number gets
// back. A test adds its names, starts the threads with a resolver and a time bound, then polls
// through CollectAll until nothing runs and compares the ends by server number. The cases cover
// how an answer becomes an address or a fault, the sharing of one look-up between equal names, and
// the bound on a slow name.
constexpr std::uint32_t kTestNet = 0xC0000201;  // 192.0.2.1: only ever looked up, never asked
const TIpAddress kTestNet6 =
    TIpAddress::FromIPv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

THost Name(const std::string& name) {
    THost host;
    host.Kind = THostKind::Name;
    host.Name = name;
    return host;
}

// What each server's look-up ended in.
struct TEnded {
    TResolved Resolved;
    TQueryClock::time_point StartedAt;
    TQueryClock::time_point SeenAt;  // when the batch's loop collected it
    bool PastBound = false;
};

// Collects as the batch's loop does, every 2 ms, until no look-up runs (or a bound of its own).
std::map<std::uint32_t, TEnded> CollectAll(TLookupThreads& lookups) {
    std::map<std::uint32_t, TEnded> ended;
    // Keeps a look-up that never ends from hanging the test run: after ten seconds the loop stops
    // and the Running check below fails instead.
    const auto giveUp = TQueryClock::now() + seconds(10);
    while (lookups.Running() && TQueryClock::now() < giveUp) {
        lookups.Collect([&ended](const TLookupEnd& end) {
            for (const std::uint32_t server : end.Servers) {
                // One end can carry several servers, since equal names share a look-up. The count
                // is checked before the assignment, which would otherwise overwrite an earlier end
                // unnoticed.
                EXPECT_EQ(ended.count(server), 0u) << "server " << server << " ended twice";
                ended[server] = {end.Resolved, end.StartedAt, TQueryClock::now(), end.PastBound};
            }
        });
        std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_FALSE(lookups.Running());
    return ended;
}

TResolveOutcome Found(std::vector<TIpAddress> addresses) {
    return {TResolveStatus::Found, std::move(addresses)};
}

TEST(LookupThreads, EachNameEndsAsItsResolverAnswers) {
    struct TCase {
        const char* Name;
        TResolveOutcome Answer;
        bool Throws;
        std::optional<TIpAddress> Address;
        TAddressError Why;
    } const cases[] = {
        {"ipv4", Found({kTestNet}), false, kTestNet, TAddressError::None},
        {"ipv6-only", Found({kTestNet6}), false, kTestNet6, TAddressError::None},
        {"both-families", Found({kTestNet6, kTestNet}), false, kTestNet, TAddressError::None},
        {"not-found",
         {TResolveStatus::NotFound, {}},
         false,
         std::nullopt,
         TAddressError::HostNotFound},
        {"this-machine", Found({TIpAddress(0)}), false, std::nullopt, TAddressError::NotQueryable},
        {"broadcast", Found({TIpAddress(0xFFFFFFFF)}), false, std::nullopt,
         TAddressError::NotQueryable},
        {"throws", {}, true, std::nullopt, TAddressError::HostNotFound},
    };
    std::map<std::string, const TCase*> byName;
    TLookupThreads lookups;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        // The server number is the row's index, so the checks below can match ends to rows in
        // whatever order the look-ups finish.
        byName[cases[i].Name] = &cases[i];
        lookups.Add(Name(cases[i].Name), i);
    }
    lookups.Start(
        [byName](const std::string& name, TQueryClock::time_point) {
            const TCase& c = *byName.at(name);
            if (c.Throws) {
                throw std::runtime_error("resolver failed");
            }
            return c.Answer;
        },
        seconds(5));
    const std::map<std::uint32_t, TEnded> ended = CollectAll(lookups);
    // Stops here if a server is missing, because ended.at(i) would throw.
    ASSERT_EQ(ended.size(), std::size(cases));
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const TEnded& end = ended.at(i);
        EXPECT_FALSE(end.PastBound);
        EXPECT_EQ(end.Resolved.Address, cases[i].Address);
        EXPECT_EQ(end.Resolved.Why, cases[i].Why);
        EXPECT_LE(end.StartedAt, end.SeenAt);
    }
}

TEST(LookupThreads, OneLookUpForANameHoweverWritten) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    TLookupThreads lookups;
    lookups.Add(Name("Game.Example."), 0);
    lookups.Add(Name("other.example"), 1);
    lookups.Add(Name("game.example"), 2);
    lookups.Add(Name("GAME.EXAMPLE"), 3);
    lookups.Start(
        [calls](const std::string&, TQueryClock::time_point) {
            ++*calls;
            return Found({kTestNet});
        },
        seconds(5));
    const std::map<std::uint32_t, TEnded> ended = CollectAll(lookups);
    EXPECT_EQ(ended.size(), 4u);
    // Servers 0, 2 and 3 name one host once case and the final dot are set aside, and server 1
    // another: two calls for four ends.
    EXPECT_EQ(calls->load(), 2);
}

// A resolver that answers only when the test lets it (or long after the bound): it stands for a
// name server that never answers, or the system's look-up, which cannot be called off.
struct THeldResolver {
    // Guards Release and Deadlines, which the look-up threads and the test both touch.
    std::mutex Mutex;
    std::condition_variable Released;
    bool Release = false;
    std::map<std::string, TQueryClock::time_point> Deadlines;
};

TEST(LookupThreads, ASlowNameEndsAtItsBoundAndHoldsOnlyItsServers) {
    const auto bound = milliseconds(150);
    // Shared with the resolver's lambda, because the call for silent.example is still waiting when
    // CollectAll returns and needs the mutex and condition alive.
    auto held = std::make_shared<THeldResolver>();
    TLookupThreads lookups;
    lookups.Add(Name("silent.example"), 0);
    lookups.Add(Name("gives-up.example"), 1);  // the resolver's own time-out, before the bound
    lookups.Add(Name("quick.example"), 2);
    lookups.Add(Name("silent.example"), 3);
    const auto startedAt = TQueryClock::now();
    lookups.Start(
        [held](const std::string& name, TQueryClock::time_point deadline) {
            std::unique_lock lock(held->Mutex);
            held->Deadlines[name] = deadline;
            if (name == "quick.example") {
                return Found({kTestNet});
            }
            if (name == "gives-up.example") {
                return TResolveOutcome{TResolveStatus::TimedOut, {}};
            }
            // Waiting gives up the mutex, so the other names' calls can get through meanwhile. The
            // predicate covers a release that comes before the wait, and spurious wake-ups.
            held->Released.wait_for(lock, seconds(30), [&held] { return held->Release; });
            return Found({kTestNet});
        },
        bound);
    const std::map<std::uint32_t, TEnded> ended = CollectAll(lookups);
    {
        // Released after collecting, so silent.example cannot answer within its bound. The flag is
        // set under the mutex so that a waiter cannot miss it between testing it and going to
        // sleep.
        const std::lock_guard lock(held->Mutex);
        held->Release = true;
    }
    held->Released.notify_all();

    ASSERT_EQ(ended.size(), 4u);
    EXPECT_FALSE(ended.at(2).PastBound);
    EXPECT_LT(ended.at(2).SeenAt - startedAt, bound) << "the quick name waited for the slow one";
    // Servers 0 and 3 share silent.example; server 1 is gives-up.example, whose resolver returns
    // TimedOut at once.
    for (const std::uint32_t server : {0u, 1u, 3u}) {
        SCOPED_TRACE(server);
        const TEnded& end = ended.at(server);
        EXPECT_TRUE(end.PastBound);
        EXPECT_FALSE(end.Resolved.Address);
        // Holds for server 1 too: a resolver's early TimedOut is still reported at the bound, as
        // PastBound. With 150 ms, each end must be seen from 150 to under 650 ms after its start,
        // the slack being for polling and scheduling.
        EXPECT_GE(end.SeenAt, end.StartedAt + bound);
        EXPECT_LT(end.SeenAt, end.StartedAt + bound + milliseconds(500));
    }
    // The resolver was given the same bound, from the look-up's start.
    const std::lock_guard lock(held->Mutex);
    for (const auto& [name, server] : {std::pair<std::string, std::uint32_t>{"silent.example", 0},
                                       {"gives-up.example", 1},
                                       {"quick.example", 2}}) {
        SCOPED_TRACE(name);
        // Checked first, because operator[] below would insert a default time for a name the
        // resolver was not asked about.
        ASSERT_EQ(held->Deadlines.count(name), 1u);
        const auto deadline = held->Deadlines[name];
        // The deadline counts from the look-up's own start, not from Start: between 150 and 200 ms
        // after StartedAt.
        EXPECT_GE(deadline, ended.at(server).StartedAt + bound);
        EXPECT_LT(deadline, ended.at(server).StartedAt + bound + milliseconds(50));
    }
}

}  // namespace
