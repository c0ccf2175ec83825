// SPDX-License-Identifier: MIT
// The pacer behind --rate on made-up times: a sender that sends whenever the pacer lets it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "batch/SendPacer.h"

namespace {

using namespace std::chrono;

const TQueryClock::time_point kStart = TQueryClock::time_point() + hours(1);

// A loop that looks every `step` from `from` to `to` and sends all it may each time.
void SendGreedily(TSendPacer& pacer, TQueryClock::time_point from, TQueryClock::time_point to,
                  nanoseconds step, std::vector<TQueryClock::time_point>& sent) {
    for (auto now = from; now < to; now += step) {
        while (!pacer.Holds(now)) {
            pacer.Sent(now);
            sent.push_back(now);
        }
    }
}

// As the batch's loop does: it sleeps until the pacer frees the next send (TBatchRun::WakeAt),
// waking up to `late` after that.
void SendAsTheLoopDoes(TSendPacer& pacer, TQueryClock::time_point from, TQueryClock::time_point to,
                       microseconds late, std::vector<TQueryClock::time_point>& sent) {
    std::minstd_rand random(11);
    for (auto now = from; now < to;) {
        while (!pacer.Holds(now)) {
            pacer.Sent(now);
            sent.push_back(now);
        }
        const auto jitter = microseconds(random() % static_cast<unsigned>(late.count() + 1));
        now = std::max(now + nanoseconds(1), pacer.FreeAt() + jitter);
    }
}

// The most sends in any window of `width`.
std::size_t MostInAnyWindow(const std::vector<TQueryClock::time_point>& sent, nanoseconds width) {
    std::size_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < sent.size(); ++last) {
        while (sent[last] - sent[first] >= width) {
            ++first;
        }
        most = std::max(most, last - first + 1);
    }
    return most;
}

struct TRate {
    const char* Name;
    double PerSecond;
    microseconds Step;  // how often the loop looks
};
const TRate kRates[] = {
    {"50 a second, looked at every 100 us", 50, microseconds(100)},
    {"1000 a second, looked at every 50 us", 1000, microseconds(50)},
    {"20000 a second, looked at every 10 ms", 20000, milliseconds(10)},
    {"20000 a second, looked at every 10 us", 20000, microseconds(10)},
};

// A window may hold one burst (the tolerance's worth, and the send at its edge) beyond its share.
double Allowed(double perSecond, nanoseconds window) {
    const double seconds = duration<double>(window).count();
    const double burst = perSecond * duration<double>(TSendPacer::kTolerance).count() + 1;
    return perSecond * seconds + burst;
}

TEST(SendPacer, NeverMoreThanTheRateInAnyWindow) {
    for (const TRate& rate : kRates) {
        SCOPED_TRACE(rate.Name);
        TSendPacer pacer(rate.PerSecond);
        std::vector<TQueryClock::time_point> sent;
        SendGreedily(pacer, kStart, kStart + seconds(2), rate.Step, sent);
        for (const nanoseconds window : {nanoseconds(milliseconds(1)),
                                         nanoseconds(milliseconds(20)), nanoseconds(seconds(1))}) {
            EXPECT_LE(static_cast<double>(MostInAnyWindow(sent, window)),
                      Allowed(rate.PerSecond, window))
                << "window " << window.count() << " ns";
        }
    }
}

// Over a whole batch, with the loop waking when the pacer says (and a little late), the sends add
// up to the rate: not fewer (a pacer that loses time at each wake-up), not more.
TEST(SendPacer, KeepsTheRateOverAWholeBatch) {
    for (const TRate& rate : kRates) {
        SCOPED_TRACE(rate.Name);
        TSendPacer pacer(rate.PerSecond);
        std::vector<TQueryClock::time_point> sent;
        const auto length = seconds(3);
        SendAsTheLoopDoes(pacer, kStart, kStart + length, microseconds(500), sent);
        const double expected = rate.PerSecond * duration<double>(length).count();
        EXPECT_LE(static_cast<double>(sent.size()), Allowed(rate.PerSecond, length));
        EXPECT_GE(static_cast<double>(sent.size()), expected - 1);
    }
}

// A loop that was away (a long read, a stopped process) finds the schedule behind: it goes on at
// the rate from then, with no flood for the time it lost.
TEST(SendPacer, CatchesUpWithoutABurst) {
    for (const TRate& rate : kRates) {
        SCOPED_TRACE(rate.Name);
        TSendPacer pacer(rate.PerSecond);
        std::vector<TQueryClock::time_point> sent;
        SendGreedily(pacer, kStart, kStart + milliseconds(500), rate.Step, sent);
        const std::size_t before = sent.size();
        const auto back = kStart + seconds(2);  // away for a second and a half
        SendGreedily(pacer, back, back + nanoseconds(1), rate.Step, sent);
        EXPECT_LE(static_cast<double>(sent.size() - before), Allowed(rate.PerSecond, {}));
        SendGreedily(pacer, back + rate.Step, back + seconds(1), rate.Step, sent);
        const std::vector<TQueryClock::time_point> after(sent.begin() + static_cast<long>(before),
                                                         sent.end());
        EXPECT_LE(static_cast<double>(MostInAnyWindow(after, seconds(1))),
                  Allowed(rate.PerSecond, seconds(1)));
    }
}

TEST(SendPacer, NoRateNeverHolds) {
    for (const double perSecond : {0.0, -5.0}) {
        TSendPacer pacer(perSecond);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_FALSE(pacer.Holds(kStart));
            pacer.Sent(kStart);
        }
    }
}

}  // namespace
