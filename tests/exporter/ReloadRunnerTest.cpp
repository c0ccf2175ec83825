// SPDX-License-Identifier: MIT
// The reloads' runner alone, with readings that hang until a test lets them go: the deadline,
// the reload in progress, a signal while one runs, and a stop that waits for no file.
#include "exporter/ReloadRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A reading that waits, boundedly, until the test opens the gate; it counts its readings and
// the times its result took effect. Shared with the readings, which may outlive the runner.
struct TGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    int Reads = 0;
    int Takes = 0;

    void Let() {
        const std::lock_guard lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    int ReadsNow() {
        const std::lock_guard lock(Mutex);
        return Reads;
    }
    int TakesNow() {
        const std::lock_guard lock(Mutex);
        return Takes;
    }
};

TReloadRunner::TReader GatedReader(const std::shared_ptr<TGate>& gate) {
    return [gate] {
        std::unique_lock lock(gate->Mutex);
        ++gate->Reads;
        gate->Changed.wait_for(lock, 10s, [&] { return gate->Open; });
        return TReloadRunner::TRead{std::nullopt, [gate] {
                                        const std::lock_guard taken(gate->Mutex);
                                        ++gate->Takes;
                                    }};
    };
}

// The outcomes `finished` heard, in order.
struct TFinished {
    std::mutex Mutex;
    std::vector<TReloadRunner::TOutcome> Outcomes;
    TReloadRunner::TDone Done() {
        return [this](const TReloadRunner::TOutcome& outcome) {
            const std::lock_guard lock(Mutex);
            Outcomes.push_back(outcome);
        };
    }
};

TReloadRunner::TOutcome Reload(TReloadRunner& runner) {
    auto outcome = std::make_shared<std::promise<TReloadRunner::TOutcome>>();
    std::future<TReloadRunner::TOutcome> ended = outcome->get_future();
    runner.Start(
        [outcome](const TReloadRunner::TOutcome& failure) { outcome->set_value(failure); });
    if (ended.wait_for(10s) != std::future_status::ready) {
        return "no outcome within 10 s";
    }
    return ended.get();
}

// A reading past its deadline changes nothing and says so; while it hangs, the next reload fails
// at once rather than starting another thread; once it ends (its result dropped), reloads work.
TEST(ReloadRunner, AHungReadingFailsAtItsDeadlineAndChangesNothing) {
    auto gate = std::make_shared<TGate>();
    TFinished finished;
    TReloadRunner runner(GatedReader(gate), finished.Done(), 200ms);
    const auto start = TClock::now();
    const TReloadRunner::TOutcome hung = Reload(runner);
    EXPECT_LT(TClock::now() - start, 2s);
    ASSERT_TRUE(hung);
    EXPECT_NE(hung->find("not read within 0.2 s"), std::string::npos) << *hung;
    EXPECT_TRUE(runner.Stuck());
    const TReloadRunner::TOutcome again = Reload(runner);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("still reading"), std::string::npos) << *again;
    EXPECT_EQ(gate->ReadsNow(), 1) << "no second thread for the same hang";

    gate->Let();
    const auto deadline = TClock::now() + 5s;
    while (runner.Stuck() && TClock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Reload(runner), std::nullopt);
    EXPECT_EQ(gate->TakesNow(), 1) << "only the reading that ended in time took effect";
    const std::lock_guard lock(finished.Mutex);
    EXPECT_EQ(finished.Outcomes.size(), 3u) << "each failure counted and logged";
}

// While a reload runs, a POST is told it is in progress at once, and a signal asks for one more
// reading after it, so that a file changed meanwhile is read.
TEST(ReloadRunner, OneAtATimeAndASignalMeanwhileReadsAgain) {
    auto gate = std::make_shared<TGate>();
    TFinished finished;
    TReloadRunner runner(GatedReader(gate), finished.Done(), 10s);
    auto first = std::make_shared<std::promise<TReloadRunner::TOutcome>>();
    runner.Start([first](const TReloadRunner::TOutcome& failure) { first->set_value(failure); });
    const auto deadline = TClock::now() + 5s;
    while (gate->ReadsNow() == 0 && TClock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(Reload(runner), TReloadRunner::kInProgress);
    runner.Start();  // a signal
    gate->Let();
    EXPECT_EQ(first->get_future().get(), std::nullopt);
    while (gate->TakesNow() < 2 && TClock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(gate->ReadsNow(), 2);
    EXPECT_EQ(gate->TakesNow(), 2);
}

// A stop while a reading hangs ends at once: the asker hears the exporter is stopping, and so
// does every reload asked afterwards.
TEST(ReloadRunner, AStopWaitsForNoFile) {
    auto gate = std::make_shared<TGate>();
    TFinished finished;
    auto runner = std::make_unique<TReloadRunner>(GatedReader(gate), finished.Done(), 10s);
    auto asked = std::make_shared<std::promise<TReloadRunner::TOutcome>>();
    runner->Start([asked](const TReloadRunner::TOutcome& failure) { asked->set_value(failure); });
    const auto deadline = TClock::now() + 5s;
    while (gate->ReadsNow() == 0 && TClock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const auto start = TClock::now();
    runner->Stop();
    EXPECT_LT(TClock::now() - start, 1s);
    EXPECT_EQ(asked->get_future().get(), TReloadRunner::kStopping);
    EXPECT_EQ(Reload(*runner), TReloadRunner::kStopping);
    runner.reset();  // the hung reading is left to itself, holding only its own
    gate->Let();
    EXPECT_EQ(gate->TakesNow(), 0);
}

}  // namespace
