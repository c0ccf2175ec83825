// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "batch/QueryBatch.h"

class TProbeLoopCore;

// The probes' questions on an event loop: each probe is a batch of its own (its sockets, its
// bound, its trace), stepped when one of its sockets has datagrams or its next event is due. A
// probe that waits for its server so holds no thread, and a silent server delays no other probe.
// The loop is the HTTP server's (THttpServerOptions::Loop), so that a probe's answer is written
// on the thread that stepped its batch, with no hand-off between threads; without one given, a
// loop of its own runs on a thread of its own.
class TProbeLoop {
public:
    // Runs on the loop once the batch has delivered every target, or when a step threw.
    using TFinished = std::function<void()>;

    // Over `loop`, which another runs (and stops); none: a loop of its own, on a thread that
    // it starts. Throws std::runtime_error when the system gives no thread for it.
    explicit TProbeLoop(std::shared_ptr<boost::asio::io_context> loop = nullptr);
    // Waits for the batches still running while the loop runs (their stop flag, set first,
    // ends them at once); what a stopped loop left is dropped unanswered, never stepped again.
    ~TProbeLoop();
    TProbeLoop(const TProbeLoop&) = delete;
    TProbeLoop& operator=(const TProbeLoop&) = delete;

    // Steps `batch` on the loop until it is done, then calls `finished` there. From any thread.
    void Post(std::unique_ptr<TSteppedBatch> batch, TFinished finished);
    // Until every batch posted so far has finished, or the loop has stopped. Never from the
    // loop's own thread.
    void Drain();
    // Batches being stepped now or waiting to be.
    std::size_t Running();

private:
    // What the loop's waits reach through a weak pointer: they may end after this object.
    std::shared_ptr<TProbeLoopCore> core_;
    // Ours alone: kept running until the destructor ends it.
    std::unique_ptr<std::thread> thread_;
};
