// SPDX-License-Identifier: MIT
#include "batch/TimerQueue.h"

// Keeps the vector a heap whose front is the earliest timer, which std::greater gives where the
// default order would put the latest there. Insert and PopFront keep that order one entry at a
// time; Reheap rebuilds it after Push has erased stale entries from anywhere in the vector.
void TTimerQueue::Insert(const TBatchTimer& timer) {
    timers_.push_back(timer);
    std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
}

// The queue must not be empty, which PopDue checks first.
TBatchTimer TTimerQueue::PopFront() {
    const TBatchTimer timer = timers_.front();
    std::pop_heap(timers_.begin(), timers_.end(), std::greater<>());
    timers_.pop_back();
    return timer;
}

void TTimerQueue::Reheap() {
    std::make_heap(timers_.begin(), timers_.end(), std::greater<>());
    // With 3000 timers left the next pruning comes at 6000; with 100 left, at 1024.
    pruneAt_ = std::max(kMinPrune, 2 * timers_.size());
}
