// SPDX-License-Identifier: MIT
// The password checks' fairness with a fake check that sleeps as bcrypt takes its time: one
// address's flood capped, a newcomer's check started within about one check's time, the order
// within an address kept, and an end that never waits for what is queued.
#include "http/PasswordChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kCheck = 40ms;  // a fake bcrypt

// A gate the first checks wait at, so that a test knows what runs and what waits.
class TGate {
public:
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, 5s, [this] { return open_; });
    }
    bool WaitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return waiting_ >= count; });
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// What ran, in order, and what was dropped unrun.
struct TRecord {
    std::mutex Mutex;
    std::vector<std::string> Ran;
    std::atomic<int> Dropped{0};
};

// Counts itself dropped when destroyed without having run, as a server's check answers then.
struct TDropWitness {
    explicit TDropWitness(TRecord& record) : Record(&record) {}
    TDropWitness(TDropWitness&& other) noexcept : Record(other.Record), Ran(other.Ran) {
        other.Record = nullptr;
    }
    TDropWitness(const TDropWitness&) = delete;
    TDropWitness& operator=(const TDropWitness&) = delete;
    TDropWitness& operator=(TDropWitness&&) = delete;
    ~TDropWitness() {
        if (Record && !Ran) {
            ++Record->Dropped;
        }
    }
    TRecord* Record;
    bool Ran = false;
};

std::function<void()> Check(TRecord& record, std::string name,
                            std::chrono::milliseconds takes = kCheck) {
    auto witness = std::make_shared<TDropWitness>(record);
    return [&record, name = std::move(name), takes, witness] {
        witness->Ran = true;
        {
            const std::lock_guard lock(record.Mutex);
            record.Ran.push_back(name);
        }
        std::this_thread::sleep_for(takes);
    };
}

TEST(PasswordChecks, OneAddressIsCappedAtItsShare) {
    TGate gate;
    TRecord record;
    TPasswordChecks checks(2, 4);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(checks.Post("192.0.2.1", [&gate] { gate.Wait(); }));
    }
    ASSERT_TRUE(gate.WaitForWaiting(2)) << "both threads are busy";
    int taken = 0;
    for (int i = 0; i < 20; ++i) {
        taken += checks.Post("192.0.2.1", Check(record, "flood", 0ms)) ? 1 : 0;
    }
    EXPECT_EQ(taken, 4) << "at most perAddress wait for one address";
    EXPECT_TRUE(checks.Post("192.0.2.2", Check(record, "other", 0ms)))
        << "another address has its own share";
    gate.Open();
    const auto deadline = TClock::now() + 5s;
    for (bool done = false; !done && TClock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
        const std::lock_guard lock(record.Mutex);
        done = record.Ran.size() == 5;
    }
    const std::lock_guard lock(record.Mutex);
    EXPECT_EQ(record.Ran.size(), 5u) << "every check taken runs";
    EXPECT_EQ(record.Dropped, 16) << "each refused check is destroyed unrun, at once";
}

// 200 checks a second from one address, two threads of 40 ms checks: another address's first
// check still starts within about one check's time.
TEST(PasswordChecks, ANewcomerWaitsAboutOneCheck) {
    TRecord record;
    TPasswordChecks checks(2, 8);
    std::atomic<bool> flooding{true};
    std::atomic<int> refused{0};
    std::thread flood([&] {
        while (flooding) {
            refused += checks.Post("192.0.2.66", Check(record, "flood")) ? 0 : 1;
            std::this_thread::sleep_for(5ms);
        }
    });
    std::this_thread::sleep_for(300ms);  // the flood's queue is full by now
    for (int i = 0; i < 3; ++i) {
        std::atomic<long long> startedUs{-1};
        const auto posted = TClock::now();
        ASSERT_TRUE(checks.Post("192.0.2." + std::to_string(i + 1), [&startedUs, posted] {
            startedUs =
                std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - posted)
                    .count();
        }));
        const auto deadline = TClock::now() + 2s;
        while (startedUs < 0 && TClock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GE(startedUs, 0) << "the newcomer's check never ran";
        EXPECT_LT(startedUs, 100'000) << "a newcomer waited behind the flood";
        std::this_thread::sleep_for(100ms);
    }
    flooding = false;
    flood.join();
    EXPECT_GT(refused, 0) << "the flood was never capped";
}

// One thread: each address's checks in the order they came, the addresses in turns.
TEST(PasswordChecks, InOrderWithinAnAddressInTurnsBetween) {
    TGate gate;
    TRecord record;
    TPasswordChecks checks(1, 8);
    ASSERT_TRUE(checks.Post("192.0.2.9", [&gate] { gate.Wait(); }));
    ASSERT_TRUE(gate.WaitForWaiting(1));
    for (const char* name : {"a1", "a2", "a3", "a4"}) {
        ASSERT_TRUE(checks.Post("192.0.2.1", Check(record, name, 0ms)));
    }
    for (const char* name : {"b1", "b2"}) {
        ASSERT_TRUE(checks.Post("2001:db8::/64", Check(record, name, 0ms)));
    }
    ASSERT_TRUE(checks.Post("192.0.2.3", Check(record, "c1", 0ms)));
    gate.Open();
    const auto deadline = TClock::now() + 5s;
    for (bool done = false; !done && TClock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
        const std::lock_guard lock(record.Mutex);
        done = record.Ran.size() == 7;
    }
    const std::lock_guard lock(record.Mutex);
    EXPECT_EQ(record.Ran, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
}

// The end drops what waits (each dropped check destroyed unrun, so that it can answer its
// client) and waits only for the checks running: never for the queue.
TEST(PasswordChecks, TheEndDropsWhatWaitsAndNeverHangs) {
    TRecord record;
    int taken = 0;
    TClock::time_point ending;
    {
        TPasswordChecks checks(2, 16);
        for (int i = 0; i < 16; ++i) {
            taken += checks.Post("192.0.2." + std::to_string(i % 4), Check(record, "slow")) ? 1 : 0;
        }
        std::this_thread::sleep_for(10ms);
        ending = TClock::now();
    }
    const auto took = TClock::now() - ending;
    EXPECT_LT(took, 3 * kCheck) << "the end waited for the queue";
    EXPECT_EQ(taken, 16);
    const std::lock_guard lock(record.Mutex);
    EXPECT_EQ(static_cast<int>(record.Ran.size()) + record.Dropped, taken)
        << "each check runs or is dropped, once";
    EXPECT_GT(record.Dropped, 0);
}

// Past the bound on addresses, the crowd loses a check to the newcomer, never the newcomer.
TEST(PasswordChecks, PastTheBoundsTheCrowdGivesWay) {
    TGate gate;
    TRecord record;
    TPasswordChecks checks(1, 4);
    ASSERT_TRUE(checks.Post("gate", [&gate] { gate.Wait(); }));
    ASSERT_TRUE(gate.WaitForWaiting(1));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(checks.Post("192.0.2.1", Check(record, "crowd", 0ms)));
    }
    for (std::size_t i = 1; i < TPasswordChecks::kMaxAddresses; ++i) {
        ASSERT_TRUE(checks.Post("198.51.100." + std::to_string(i), Check(record, "many", 0ms)));
    }
    EXPECT_EQ(record.Dropped, 0);
    EXPECT_TRUE(checks.Post("203.0.113.1", Check(record, "newcomer", 0ms)));
    EXPECT_EQ(record.Dropped, 1) << "the crowd's newest gave way";
    gate.Open();
}

}  // namespace
