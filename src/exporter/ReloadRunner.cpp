// SPDX-License-Identifier: MIT
#include "exporter/ReloadRunner.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

// Runs reloads one at a time on its own thread, with a further thread for each reading. Start()
// notes the request and wakes Run(), which takes the askers and calls RunOne(); that waits for the
// reading, a stop or the deadline, then applies the result. A reading past its deadline moves to
// stuck_ and blocks later reloads until it ends. mutex_ is locked before an attempt's Mutex where
// both are held, and callbacks run with neither. thread_ is declared last, so the other members
// exist before Run() begins.
TReloadRunner::TReloadRunner(TReader read, TDone finished, std::chrono::milliseconds deadline)
    : read_(std::move(read)),
      finished_(std::move(finished)),
      deadline_(deadline),
      thread_([this] { Run(); }) {}

TReloadRunner::~TReloadRunner() {
    Stop();
    if (stuckReader_.joinable()) {
        const std::lock_guard lock(stuck_->Mutex);
        // Read is set under this Mutex, so a reader whose result is seen here needs the lock no
        // more and the join is short. Otherwise the thread is detached, since destroying a
        // joinable std::thread ends the program.
        if (stuck_->Read) {
            stuckReader_.join();
        } else {
            stuckReader_.detach();
        }
    }
}

void TReloadRunner::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        if (current_) {
            // Stopped changes under the attempt's Mutex, so RunOne() cannot miss it between
            // testing its condition and falling asleep.
            const std::lock_guard reading(current_->Mutex);
            current_->Stopped = true;
            current_->Ended.notify_all();
        }
    }
    wake_.notify_all();
    // The destructor calls Stop() again, perhaps after an explicit call; the thread is joined only
    // once.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TReloadRunner::Start(TDone done) {
    std::unique_lock lock(mutex_);
    // A signal during a reload passes this test and sets wanted_. As that is a flag, several
    // signals ask for just one more reload. Askers that come before the reload begins are queued
    // and share its outcome.
    if (stop_ || (running_ && done)) {
        lock.unlock();
        if (done) {
            done(stop_ ? kStopping : kInProgress);
        }
        return;
    }
    wanted_ = true;
    if (done) {
        waiting_.push_back(std::move(done));
    }
    wake_.notify_all();
}

bool TReloadRunner::Stuck() const {
    const std::lock_guard lock(mutex_);
    if (!stuck_) {
        return false;
    }
    const std::lock_guard reading(stuck_->Mutex);
    // stuck_ stays set after a late reading ends, until the next RunOne() clears it, so Read has
    // to be looked at too.
    return !stuck_->Read;
}

void TReloadRunner::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || wanted_; });
        std::vector<TDone> askers = std::move(waiting_);
        waiting_.clear();
        wanted_ = false;  // a signal from now on asks for another, read afresh
        // The loop ends only after a turn that began with stop_ set. A stop during RunOne() thus
        // brings one more turn, which answers the askers still waiting.
        const bool stopping = stop_;
        const TOutcome outcome = stopping ? TOutcome(kStopping) : RunOne(lock);
        lock.unlock();
        // This compares the text, not a pointer. A success holds no text, so it differs and is
        // reported.
        if (outcome != kStopping) {
            finished_(outcome);
        }
        for (const TDone& done : askers) {
            done(outcome);
        }
        lock.lock();
        if (stopping) {
            return;
        }
    }
}

std::thread TReloadRunner::ReadOn(const std::shared_ptr<TAttempt>& attempt) const {
    // The thread holds its own copy of the reader and its result's place: it may outlive this.
    return std::thread([attempt, read = read_] {
        TRead result;
        // An exception leaving a thread's function would end the program, so each becomes a
        // Failure.
        try {
            result = read();
        } catch (const std::exception& error) {
            result = {std::string("cannot reload: ") + error.what(), nullptr};
        } catch (...) {
            result = {"cannot reload: an unknown error", nullptr};
        }
        const std::lock_guard done(attempt->Mutex);
        attempt->Read = std::move(result);
        attempt->Ended.notify_all();
    });
}

TReloadRunner::TOutcome TReloadRunner::RunOne(std::unique_lock<std::mutex>& lock) {
    // A reading that outlasted its deadline may end at last: until then no other begins, so
    // that a hung mount holds one thread, not one a signal.
    if (stuck_) {
        std::unique_lock reading(stuck_->Mutex);
        if (!stuck_->Read) {
            return "the previous reload is still reading its files, past its deadline";
        }
        // Unlocked by hand, because the reset below may destroy the Mutex that `reading` would
        // still unlock on leaving the scope. The late result is dropped and the files are read
        // afresh.
        reading.unlock();
        stuckReader_.join();
        stuck_.reset();
    }
    running_ = true;
    auto attempt = std::make_shared<TAttempt>();
    current_ = attempt;
    // Start(), Stop() and Stuck() must get the lock while the files are being read.
    lock.unlock();
    std::thread reader;
    try {
        reader = ReadOn(attempt);
    } catch (const std::system_error& error) {
        lock.lock();
        running_ = false;
        current_.reset();
        return std::string("cannot start the reload: ") + error.what();
    }
    std::optional<TRead> ended;
    {
        std::unique_lock reading(attempt->Mutex);
        attempt->Ended.wait_until(reading, std::chrono::steady_clock::now() + deadline_,
                                  [&] { return attempt->Read || attempt->Stopped; });
        if (attempt->Read) {
            ended = std::move(attempt->Read);
        }
    }
    TOutcome outcome;
    if (ended) {
        reader.join();
        outcome = ended->Failure;
        if (!outcome && ended->Take) {
            // Runs on the runner's thread while running_ is still true, so an asker that comes now
            // is told a reload is in progress.
            ended->Take();
        }
    }
    lock.lock();
    running_ = false;
    current_.reset();
    if (!ended) {
        stuck_ = attempt;
        // stuckReader_ is free here, as RunOne() goes past its beginning only without a stuck
        // reading; assigning over a joinable thread would end the program.
        stuckReader_ = std::move(reader);
        if (stop_) {
            return kStopping;
        }
        char within[32];
        // %g drops trailing zeros: 10000 ms reads "10" and 2500 ms "2.5".
        std::snprintf(within, sizeof within, "%g",
                      std::chrono::duration<double>(deadline_).count());
        return std::string("the files were not read within ") + within +
               " s; the reading goes on, and the next reload waits for it";
    }
    return outcome;
}
