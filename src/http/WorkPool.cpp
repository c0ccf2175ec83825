// SPDX-License-Identifier: MIT
#include "http/WorkPool.h"

#include <system_error>

TWorkPool::TWorkPool(std::size_t threads, std::size_t maxQueued)
    : maxThreads_(threads), maxQueued_(maxQueued) {
    threads_.reserve(threads);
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
        if (jobs_.size() >= maxQueued_ + idle_) {
            return false;
        }
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
            try {
                threads_.emplace_back([this] { Run(); });
                ++idle_;  // idle from now, so that the next job does not start another
            } catch (const std::system_error&) {
                // No thread to be had: the job waits for one that runs, if there is one.
                if (threads_.empty()) {
                    jobs_.pop_back();
                    return false;
                }
            }
        }
    }
    wake_.notify_one();
    return true;
}

void TWorkPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            --idle_;
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
        lock.unlock();
        job();
        job = nullptr;  // what it held goes before the thread counts as idle
        lock.lock();
        ++idle_;
    }
}
