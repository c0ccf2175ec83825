// SPDX-License-Identifier: MIT
#include "exporter/ProbeLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

TProbeLoop::~TProbeLoop() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    Wake();
    thread_.join();
    ::close(wakeFd_);
}

TProbeLoop::TProbeLoop() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) {
        throw std::runtime_error("cannot start the probes' loop: no descriptor for its wake-ups");
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        ::close(wakeFd_);
        throw std::runtime_error("cannot start the probes' thread");
    }
}

void TProbeLoop::Post(std::unique_ptr<TSteppedBatch> batch, TFinished finished) {
    {
        const std::lock_guard lock(mutex_);
        posted_.push_back({std::move(batch), std::move(finished), {}, 0, 0});
        ++running_;
    }
    Wake();
}

void TProbeLoop::Drain() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TProbeLoop::Running() {
    const std::lock_guard lock(mutex_);
    return running_;
}

void TProbeLoop::Wake() {
    const std::uint64_t one = 1;
    // A full counter has a wake-up pending already.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

namespace {

// Steps a batch; a step that throws (no memory) ends it, and its owner answers without it.
template <typename TEntry>
void Step(TEntry& entry) {
    try {
        entry.Batch->Step();
    } catch (...) {
        entry.Batch.reset();
    }
}

// Milliseconds until `wakeAt` for poll(): -1 for never.
int PollTimeout(TQueryClock::time_point wakeAt) {
    if (wakeAt == TQueryClock::time_point::max()) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(wakeAt - TQueryClock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace

bool TProbeLoop::TakePosted(std::vector<TEntry>& running, std::vector<TEntry>& taken,
                            std::size_t& finishedCount) {
    {
        std::unique_lock lock(mutex_);
        running_ -= finishedCount;
        finishedCount = 0;
        if (running_ == 0) {
            drained_.notify_all();
        }
        if (stop_ && running.empty() && posted_.empty()) {
            return false;
        }
        taken.swap(posted_);
    }
    for (TEntry& entry : taken) {
        Step(entry);  // the first step places its server and sends
        running.push_back(std::move(entry));
    }
    taken.clear();  // its room goes back to posted_ at the next turn
    return true;
}

TQueryClock::time_point TProbeLoop::Arrange(std::vector<TEntry>& running,
                                            std::vector<pollfd>& polled,
                                            std::size_t& finishedCount) {
    polled.assign(1, {wakeFd_, POLLIN, 0});
    auto wakeAt = TQueryClock::time_point::max();
    for (std::size_t i = 0; i < running.size();) {
        TEntry& entry = running[i];
        if (entry.Batch && !entry.Batch->Done()) {
            try {
                entry.WakeAt = entry.Batch->WakeAt();
            } catch (...) {
                entry.Batch.reset();
            }
        }
        if (!entry.Batch || entry.Batch->Done()) {
            TFinished finished = std::move(entry.Finished);
            if (i + 1 < running.size()) {
                entry = std::move(running.back());
            }
            running.pop_back();
            finished();
            ++finishedCount;
            continue;
        }
        SocketApi::THandle handles[kMaxBatchHandles];
        entry.Handles = entry.Batch->Handles(handles);
        entry.FirstHandle = polled.size();
        for (std::size_t h = 0; h < entry.Handles; ++h) {
            polled.push_back({handles[h], POLLIN | POLLPRI, 0});
        }
        wakeAt = std::min(wakeAt, entry.WakeAt);
        ++i;
    }
    return wakeAt;
}

void TProbeLoop::Run() {
    // Its own name in top -H and perf, rather than the HTTP thread's that started it.
    ::pthread_setname_np(::pthread_self(), "probes");
    std::vector<TEntry> running;
    std::vector<TEntry> taken;
    std::vector<pollfd> polled;
    std::size_t finishedCount = 0;
    while (TakePosted(running, taken, finishedCount)) {
        // The finished hand their answers over; the rest say what they wait for.
        const TQueryClock::time_point wakeAt = Arrange(running, polled, finishedCount);
        if (finishedCount > 0) {
            continue;  // counted before waiting, so that Drain() sees them
        }
        // A poll that fails otherwise than by a signal (no memory) steps every batch, so that
        // each still ends by its own deadline.
        const bool failed =
            ::poll(polled.data(), polled.size(), PollTimeout(wakeAt)) < 0 && errno != EINTR;
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
        }
        const auto now = TQueryClock::now();
        for (TEntry& entry : running) {
            bool due = failed || entry.WakeAt <= now;
            for (std::size_t h = 0; h < entry.Handles && !due; ++h) {
                due = polled[entry.FirstHandle + h].revents != 0;
            }
            if (due) {
                Step(entry);
            }
        }
    }
}
