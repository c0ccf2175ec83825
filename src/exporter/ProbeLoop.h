// SPDX-License-Identifier: MIT
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/QueryBatch.h"

// The probes' questions, all on one thread: each probe is a batch of its own (its sockets, its
// bound, its trace), stepped when one of its sockets has datagrams or its next event is due. A
// probe that waits for its server so holds no thread, and a silent server delays no other probe.
class TProbeLoop {
public:
    // Runs on the loop's thread once the batch has delivered every target, or when a step threw.
    using TFinished = std::function<void()>;

    // Starts the loop's thread; throws std::runtime_error when the system gives no thread or
    // no descriptor for it.
    TProbeLoop();
    // Waits for the batches still running: their stop flag, set first, ends them at once.
    ~TProbeLoop();
    TProbeLoop(const TProbeLoop&) = delete;
    TProbeLoop& operator=(const TProbeLoop&) = delete;

    // Steps `batch` on the loop's thread until it is done, then calls `finished` there.
    void Post(std::unique_ptr<TSteppedBatch> batch, TFinished finished);
    // Until every batch posted so far has finished.
    void Drain();
    // Batches being stepped now or waiting to be.
    std::size_t Running();

private:
    struct TEntry {
        std::unique_ptr<TSteppedBatch> Batch;
        TFinished Finished;
        TQueryClock::time_point WakeAt;
        std::size_t FirstHandle = 0;  // its sockets' place in the poll list
        std::size_t Handles = 0;
    };

    void Run();
    // The loop's turn: the finished counted off and the posted taken, each stepped once; false
    // once it stops with nothing left.
    bool TakePosted(std::vector<TEntry>& running, std::vector<TEntry>& taken,
                    std::size_t& finishedCount);
    // The finished answered and dropped; the rest's sockets into `polled` (after the wake-up's),
    // and when the first of them is due.
    TQueryClock::time_point Arrange(std::vector<TEntry>& running, std::vector<pollfd>& polled,
                                    std::size_t& finishedCount);
    void Wake();

    std::mutex mutex_;
    std::condition_variable drained_;
    std::vector<TEntry> posted_;  // taken by the loop at its next turn
    std::size_t running_ = 0;     // posted and not yet finished
    bool stop_ = false;
    const int wakeFd_;
    std::thread thread_;
};
