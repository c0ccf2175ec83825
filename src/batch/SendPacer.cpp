// SPDX-License-Identifier: MIT
#include "batch/SendPacer.h"

#include <cstdint>

// Turns the rate into a step between sends, 2000 a second into 500,000 ns, and never below 1 ns,
// since a step of 0 means no pacing.
TSendPacer::TSendPacer(double sendsPerSecond) {
    if (sendsPerSecond > 0) {
        interval_ = std::chrono::nanoseconds(
            static_cast<std::int64_t>(std::max(1e9 / sendsPerSecond, 1.0)));
    }
}
