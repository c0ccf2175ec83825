// SPDX-License-Identifier: MIT
#include "WorkPool.h"

// Runs posted jobs on a fixed set of threads, taken in order from a bounded queue that mutex_
// guards together with stop_. Post refuses a job when the queue is full. The destructor waits
// until the queue is drained.
TWorkPool::TWorkPool(std::size_t threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

TWorkPool::~TWorkPool() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool TWorkPool::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        if (jobs_.size() >= maxQueued_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void TWorkPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Tests the queue, not stop_, so jobs still waiting at the stop are run first.
        if (jobs_.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked so that others can post and take jobs meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}
