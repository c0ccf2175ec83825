// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Reloads (SIGHUP, POST /-/reload), one at a time, off the thread that asks: each reads its
// files on a thread of its own within a deadline, so that a file that hangs (a stalled network
// mount) holds neither the signals' thread nor the next reload past it. A reload whose reading
// ends in time and well takes effect; one that fails, or outlasts its deadline, changes nothing,
// and its outcome says why. Safe to call from any thread.
class TReloadRunner {
public:
    // What a reload read, nothing changed yet: Take puts it in effect, or Failure says why not.
    struct TRead {
        std::optional<std::string> Failure;
        std::function<void()> Take;
    };
    using TReader = std::function<TRead()>;
    // A reload's outcome: none when it took effect, else why not.
    using TOutcome = std::optional<std::string>;
    using TDone = std::function<void(const TOutcome&)>;

    // `finished` hears every reload's outcome (to count and log it), before its asker does.
    TReloadRunner(TReader read, TDone finished, std::chrono::milliseconds deadline);
    // A reading still stuck is left to itself: what `read` uses must outlive it (the program
    // exits without waiting for it).
    ~TReloadRunner();
    // Ends the reloads: one running is told the exporter is stopping, and so is every Start()
    // from now on. Returns at once, whatever a reading does.
    void Stop();
    TReloadRunner(const TReloadRunner&) = delete;
    TReloadRunner& operator=(const TReloadRunner&) = delete;

    // Starts a reload; `done` (if any) hears its outcome, from the runner's thread. While one
    // runs, a Start() without `done` (a signal) asks for one more after it, read afresh, and one
    // with `done` is told at once that a reload is in progress (kInProgress).
    void Start(TDone done = nullptr);
    // Whether a reading is still stuck past its deadline.
    bool Stuck() const;

    static constexpr const char* kInProgress = "a reload is in progress; try again when it ends";
    static constexpr const char* kStopping = "the exporter is stopping";

private:
    // One reading and its result, shared with its thread, which may outlive the runner.
    struct TAttempt {
        std::mutex Mutex;
        std::condition_variable Ended;
        std::optional<TRead> Read;
        bool Stopped = false;  // the runner stops: its thread waits no longer
    };
    void Run();
    // The reading of one reload, on a thread of its own.
    std::thread ReadOn(const std::shared_ptr<TAttempt>& attempt) const;
    TOutcome RunOne(std::unique_lock<std::mutex>& lock);

    TReader read_;
    TDone finished_;
    const std::chrono::milliseconds deadline_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool wanted_ = false;                // a reload asked for and not yet begun
    bool running_ = false;               // a reload between its start and its outcome
    std::vector<TDone> waiting_;         // the askers of the reload asked for
    std::shared_ptr<TAttempt> current_;  // the reading of the reload running
    std::shared_ptr<TAttempt> stuck_;
    std::thread stuckReader_;
    std::thread thread_;
};
