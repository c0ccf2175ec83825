// SPDX-License-Identifier: MIT
#include "exporter/HeapTrimmer.h"

#include <malloc.h>

#include <chrono>

namespace {

// After a batch, the first trim waits this long for the answers to be written and freed.
constexpr std::chrono::milliseconds kTrimDelay(200);

}  // namespace

THeapTrimmer::THeapTrimmer() : trim_([] { ::malloc_trim(0); }), thread_([this] { Run(); }) {}

THeapTrimmer::~THeapTrimmer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void THeapTrimmer::SetTrim(std::function<void()> trim) {
    const std::lock_guard lock(mutex_);
    trim_ = std::move(trim);
}

void THeapTrimmer::Wanted() {
    {
        const std::lock_guard lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_all();
}

void THeapTrimmer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return wanted_ || stop_; });
        if (stop_) {
            return;
        }
        wanted_ = false;
        if (wake_.wait_for(lock, kTrimDelay, [this] { return stop_; })) {
            return;
        }
        const std::function<void()> trim = trim_;
        lock.unlock();
        // A batch of many servers leaves megabytes free in the heap that a service idle until
        // its next scrape has no use for: they go back to the system.
        trim();
        lock.lock();
    }
}
