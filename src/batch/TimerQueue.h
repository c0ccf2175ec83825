// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "query/QuerySession.h"

// A moment a server of a batch waits for: a re-send or deadline, the end of a request's flight,
// a look-up's bound. Serial tells a timer from a later one of the same server: its owner counts
// the timers it arms, and one whose serial is no longer the server's is stale.
struct TBatchTimer {
    TQueryClock::time_point At;
    std::uint32_t Server;
    std::uint32_t Serial;
    bool operator>(const TBatchTimer& other) const { return At > other.At; }
};

// The batch's re-sends and deadlines: a heap, earliest first. A re-armed or finished server's
// timer is left in it, to be skipped when it comes up: most servers answer long before their
// timers fall due, and finding each one's entry would cost more than the entry. So that the heap
// holds about the timers still armed, not one for every server of the list (1.6 MB over
// 100,000), the stale ones are pruned when it grows to twice what the last pruning left.
// `isStale(timer)` is the owner's word on an entry, asked when entries are skipped or pruned.
class TTimerQueue {
public:
    // Pruned no sooner than at this many.
    static constexpr std::size_t kMinPrune = 1024;

    bool Empty() const { return timers_.empty(); }
    std::size_t Size() const { return timers_.size(); }
    // The earliest entry's time, stale or not (max() when empty): a wake-up for nothing costs a
    // round, and finding the earliest live one would cost a pruning.
    TQueryClock::time_point NextAt() const {
        return timers_.empty() ? TQueryClock::time_point::max() : timers_.front().At;
    }

    template <typename TIsStale>
    void Push(const TBatchTimer& timer, const TIsStale& isStale) {
        if (timers_.size() >= pruneAt_) {
            std::erase_if(timers_, isStale);
            Reheap();
        }
        Insert(timer);
    }

    // The earliest live timer due by `now`, taken out of the queue; none when no live one is due.
    template <typename TIsStale>
    std::optional<TBatchTimer> PopDue(TQueryClock::time_point now, const TIsStale& isStale) {
        while (!timers_.empty() && timers_.front().At <= now) {
            const TBatchTimer timer = PopFront();
            if (!isStale(timer)) {
                return timer;
            }
        }
        return std::nullopt;
    }

private:
    void Insert(const TBatchTimer& timer);
    TBatchTimer PopFront();
    void Reheap();

    std::vector<TBatchTimer> timers_;
    std::size_t pruneAt_ = kMinPrune;
};
