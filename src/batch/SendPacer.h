// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <chrono>

#include "query/QuerySession.h"

// Sending at a rate (TBatchOptions::SendsPerSecond): requests and re-sends together leave on an
// even schedule, a send at most a burst's time ahead of it. The schedule does not catch up on
// time lost: a loop that ran late sends no flood after, only what the burst allows.
class TSendPacer {
public:
    // How far ahead of its even schedule a send may go: the largest burst.
    static constexpr std::chrono::milliseconds kTolerance{1};

    // At or below 0: no pacing, every send may go.
    explicit TSendPacer(double sendsPerSecond);

    // Whether a send at `now` must wait.
    bool Holds(TQueryClock::time_point now) const {
        return interval_.count() > 0 && due_ - now > kTolerance;
    }
    // When a send that Holds() may go.
    TQueryClock::time_point FreeAt() const { return due_ - kTolerance; }
    // A send left at `at`.
    void Sent(TQueryClock::time_point at) {
        if (interval_.count() > 0) {
            due_ = std::max(due_, at) + interval_;
        }
    }

private:
    std::chrono::nanoseconds interval_{};  // the schedule's step
    TQueryClock::time_point due_{};        // when the next send is due by the schedule
};
