// SPDX-License-Identifier: MIT
// Fuzzes the exporter's reader of seconds (its options' durations, and the scraper's time-out
// header that any client sends): what it accepts is a duration of no more than an hour.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzText.h"
#include "exporter/ScrapeBudget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::chrono::milliseconds> duration =
        ParseSecondsText(FuzzText(data, size));
    if (duration) {
        Require(*duration >= std::chrono::milliseconds(0) && *duration <= std::chrono::hours(1));
    }
    return 0;
}
