// SPDX-License-Identifier: MIT
#include "exporter/ProbeLoop.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/SendSockets.h"

namespace asio = boost::asio;

namespace {

// A step as long as a batch's read round may have left datagrams queued, and a socket's wait
// fires for datagrams that come after it began, never for those already there: such a batch is
// stepped again at once.
constexpr auto kMaybeMore = TSendSockets::kReadRound;
// How often Drain looks whether a loop that another runs has stopped.
constexpr auto kStoppedLook = std::chrono::milliseconds(10);

}  // namespace

// One probe's batch with what it waits on: each of its sockets for readability, and a timer
// at its next event. The loop's alone, under the core's mutex.
struct TProbeEntry {
    TProbeEntry(asio::io_context& loop, std::unique_ptr<TSteppedBatch> batch,
                TProbeLoop::TFinished finished)
        : Batch(std::move(batch)), Finished(std::move(finished)), Timer(loop) {}
    ~TProbeEntry() { Release(); }
    TProbeEntry(const TProbeEntry&) = delete;
    TProbeEntry& operator=(const TProbeEntry&) = delete;

    // The sockets are the batch's: given back, never closed, before the batch closes them. Their
    // waits end as cancelled.
    void Release() {
        for (asio::posix::stream_descriptor& watched : Watched) {
            watched.release();
        }
        Watched.clear();
        Handles.clear();
        Waiting.clear();
        ++Generation;
    }

    std::unique_ptr<TSteppedBatch> Batch;
    TProbeLoop::TFinished Finished;
    asio::steady_timer Timer;
    TQueryClock::time_point TimerAt = TQueryClock::time_point::max();  // max: no wait
    std::uint64_t TimerSerial = 0;
    std::vector<SocketApi::THandle> Handles;
    std::vector<asio::posix::stream_descriptor> Watched;
    std::vector<bool> Waiting;     // a wait is pending on Watched[i]
    std::uint64_t Generation = 0;  // of Watched: a wait of an earlier set is stale
    std::list<std::shared_ptr<TProbeEntry>>::iterator Place;
};

// What a turn of a batch was woken by.
struct TProbeWake {
    enum class TKind { Posted, Socket, Timer } Kind = TKind::Posted;
    std::size_t Index = 0;  // of the socket
    std::uint64_t Tag = 0;  // the socket set's generation, or the timer's serial
};

class TProbeLoopCore : public std::enable_shared_from_this<TProbeLoopCore> {
public:
    explicit TProbeLoopCore(std::shared_ptr<asio::io_context> loop) : Loop(std::move(loop)) {}

    void Post(std::unique_ptr<TSteppedBatch> batch, TProbeLoop::TFinished finished);
    void Drain();
    std::size_t Running();
    // Nothing stepped from here on; what is left is dropped, its sockets given back first.
    void Drop();

    const std::shared_ptr<asio::io_context> Loop;

private:
    using TWeakEntry = std::weak_ptr<TProbeEntry>;
    // On the loop: the batch stepped once, then finished or waiting again.
    void Turn(const TWeakEntry& weak, TProbeWake wake);
    void TurnLater(const TWeakEntry& weak);
    // Waits for what the batch says it waits for; false when its sockets cannot be watched.
    bool Arm(const std::shared_ptr<TProbeEntry>& entry, TQueryClock::time_point wakeAt, bool again);
    void ArmTimer(TProbeEntry& entry, const TWeakEntry& weak, TQueryClock::time_point wakeAt);
    void Watch(TProbeEntry& entry, const TWeakEntry& weak);
    void Finish(std::unique_lock<std::mutex>& lock, std::shared_ptr<TProbeEntry> entry);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<TProbeEntry>> entries_;
    std::size_t running_ = 0;    // posted and not yet finished
    std::size_t finishing_ = 0;  // whose `finished` runs now
    bool gone_ = false;
};

void TProbeLoopCore::Post(std::unique_ptr<TSteppedBatch> batch, TProbeLoop::TFinished finished) {
    auto entry = std::make_shared<TProbeEntry>(*Loop, std::move(batch), std::move(finished));
    {
        const std::lock_guard lock(mutex_);
        entries_.push_back(entry);
        entry->Place = std::prev(entries_.end());
        ++running_;
    }
    // From the loop's own thread (a probe of an address) this wakes nobody; from a look-up's,
    // the loop once.
    TurnLater(entry);
}

void TProbeLoopCore::TurnLater(const TWeakEntry& weak) {
    asio::post(*Loop, [core = weak_from_this(), weak] {
        if (const std::shared_ptr<TProbeLoopCore> open = core.lock()) {
            open->Turn(weak, {});
        }
    });
}

void TProbeLoopCore::Drain() {
    std::unique_lock lock(mutex_);
    // A loop that another stopped steps nothing more: what it left is dropped with this.
    while (running_ > 0 && (finishing_ > 0 || !Loop->stopped())) {
        changed_.wait_for(lock, kStoppedLook);
    }
}

std::size_t TProbeLoopCore::Running() {
    const std::lock_guard lock(mutex_);
    return running_;
}

void TProbeLoopCore::Drop() {
    std::list<std::shared_ptr<TProbeEntry>> dropped;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finishing_ == 0; });
        gone_ = true;
        dropped.swap(entries_);
        running_ = 0;
    }
    changed_.notify_all();
}

void TProbeLoopCore::Turn(const TWeakEntry& weak, TProbeWake wake) {
    std::unique_lock lock(mutex_);
    const std::shared_ptr<TProbeEntry> entry = weak.lock();
    if (gone_ || !entry || !entry->Batch) {
        return;
    }
    if (wake.Kind == TProbeWake::TKind::Socket && wake.Tag == entry->Generation) {
        entry->Waiting[wake.Index] = false;
    } else if (wake.Kind == TProbeWake::TKind::Timer && wake.Tag == entry->TimerSerial) {
        entry->TimerAt = TQueryClock::time_point::max();
    }
    // A step that throws (no memory) ends the batch, and its owner answers without it.
    const auto began = TQueryClock::now();
    auto wakeAt = TQueryClock::time_point::max();
    try {
        entry->Batch->Step();
        if (!entry->Batch->Done()) {
            wakeAt = entry->Batch->WakeAt();
        }
    } catch (...) {
        entry->Batch.reset();
    }
    if (!entry->Batch || entry->Batch->Done() ||
        !Arm(entry, wakeAt, TQueryClock::now() - began >= kMaybeMore)) {
        Finish(lock, entry);
    }
}

bool TProbeLoopCore::Arm(const std::shared_ptr<TProbeEntry>& entry, TQueryClock::time_point wakeAt,
                         bool again) {
    const TWeakEntry weak = entry;
    try {
        Watch(*entry, weak);
    } catch (const std::exception&) {
        return false;  // the system would not watch a socket (no memory)
    }
    if (again || wakeAt <= TQueryClock::now()) {
        TurnLater(weak);
    } else {
        ArmTimer(*entry, weak, wakeAt);
    }
    return true;
}

void TProbeLoopCore::ArmTimer(TProbeEntry& entry, const TWeakEntry& weak,
                              TQueryClock::time_point wakeAt) {
    // A wait due sooner stays: the turn it brings arms the timer again for the later time.
    if (entry.TimerAt <= wakeAt) {
        return;
    }
    entry.Timer.expires_at(wakeAt);  // ends an earlier wait as cancelled
    entry.TimerAt = wakeAt;
    entry.Timer.async_wait([core = weak_from_this(), weak,
                            serial = ++entry.TimerSerial](const boost::system::error_code& error) {
        const std::shared_ptr<TProbeLoopCore> open = core.lock();
        if (open && error != asio::error::operation_aborted) {
            open->Turn(weak, {TProbeWake::TKind::Timer, 0, serial});
        }
    });
}

void TProbeLoopCore::Watch(TProbeEntry& entry, const TWeakEntry& weak) {
    SocketApi::THandle handles[kMaxBatchHandles];
    const std::size_t count = entry.Batch->Handles(handles);
    if (!std::equal(handles, handles + count, entry.Handles.begin(), entry.Handles.end())) {
        // Its sockets are opened at their first use: the set watched anew.
        entry.Release();
        for (std::size_t h = 0; h < count; ++h) {
            entry.Watched.emplace_back(*Loop, handles[h]);
            entry.Handles.push_back(handles[h]);
            entry.Waiting.push_back(false);
        }
    }
    for (std::size_t h = 0; h < entry.Watched.size(); ++h) {
        if (entry.Waiting[h]) {
            continue;
        }
        entry.Waiting[h] = true;
        entry.Watched[h].async_wait(
            asio::posix::stream_descriptor::wait_read,
            [core = weak_from_this(), weak, h,
             generation = entry.Generation](const boost::system::error_code& error) {
                const std::shared_ptr<TProbeLoopCore> open = core.lock();
                if (!open || error == asio::error::operation_aborted) {
                    return;
                }
                // A socket the system cannot wait on is not waited on again (no spinning); the
                // batch's timer still steps it.
                open->Turn(weak,
                           {TProbeWake::TKind::Socket, h, error ? ~std::uint64_t{0} : generation});
            });
    }
}

void TProbeLoopCore::Finish(std::unique_lock<std::mutex>& lock,
                            std::shared_ptr<TProbeEntry> entry) {
    entries_.erase(entry->Place);
    TProbeLoop::TFinished finished = std::move(entry->Finished);
    ++finishing_;
    lock.unlock();
    // Its sockets given back, then closed with the batch; its waits end as cancelled.
    entry.reset();
    try {
        finished();
    } catch (...) {
        // The owner answers its own failures; nothing more can be done for this one here.
    }
    lock.lock();
    --finishing_;
    --running_;
    lock.unlock();
    changed_.notify_all();
}

TProbeLoop::TProbeLoop(std::shared_ptr<asio::io_context> loop) {
    if (loop) {
        core_ = std::make_shared<TProbeLoopCore>(std::move(loop));
        return;
    }
    // One thread: posts from the loop's own wake nobody.
    core_ = std::make_shared<TProbeLoopCore>(std::make_shared<asio::io_context>(1));
    try {
        thread_ = std::make_unique<std::thread>([context = core_->Loop] {
            // Its own name in top -H and perf, rather than that of the thread that started it.
            ::pthread_setname_np(::pthread_self(), "probes");
            const auto work = asio::make_work_guard(*context);
            context->run();
        });
    } catch (const std::system_error&) {
        throw std::runtime_error("cannot start the probes' thread");
    }
}

TProbeLoop::~TProbeLoop() {
    core_->Drain();
    if (thread_) {
        core_->Loop->stop();
        thread_->join();
    }
    core_->Drop();
}

void TProbeLoop::Post(std::unique_ptr<TSteppedBatch> batch, TFinished finished) {
    core_->Post(std::move(batch), std::move(finished));
}

void TProbeLoop::Drain() {
    core_->Drain();
}

std::size_t TProbeLoop::Running() {
    return core_->Running();
}
