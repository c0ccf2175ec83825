// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// At most a fixed number of threads that run posted jobs in order, with a bounded queue: what the
// HTTP side hands the waits of probes and scrapes to, so that its event loop never waits itself. A
// job that throws is its own business: the pool catches nothing, so each job catches what it must.
class TWorkPool {
public:
    // A thread starts only when a job finds none idle: a pool that is never busy costs nothing.
    TWorkPool(std::size_t threads, std::size_t maxQueued);
    // Runs what is queued, then joins the threads.
    ~TWorkPool();
    TWorkPool(const TWorkPool&) = delete;
    TWorkPool& operator=(const TWorkPool&) = delete;

    // False, and the job is not taken, when the queue is full.
    bool Post(std::function<void()> job);

private:
    void Run();

    const std::size_t maxThreads_;
    const std::size_t maxQueued_;
    std::size_t idle_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
