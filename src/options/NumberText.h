// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// The one reader of the numbers and durations that options, files and headers give: plain
// decimal, no sign, no blanks, no other base. Each program words its own message for a text
// that is none, one for every way it can be wrong.

// A whole number in [low, high].
std::optional<std::int64_t> ReadWholeNumber(std::string_view text, std::int64_t low,
                                            std::int64_t high);

// The unit of a duration written without one: each option keeps its own ("-t 1000" is
// milliseconds for the command line, seconds for the plugin and the exporter).
enum class TBareUnit { Milliseconds, Seconds };

// A duration to the millisecond: a decimal number ("2", "0.25") in `bare`'s unit, or followed by
// "ms" or "s" ("500ms", "1.5s"). Digits below a millisecond are dropped; none past a day.
std::optional<std::chrono::milliseconds> ReadDuration(std::string_view text, TBareUnit bare);

// The same within [low, high].
std::optional<std::chrono::milliseconds> ReadDuration(std::string_view text, TBareUnit bare,
                                                      std::chrono::milliseconds low,
                                                      std::chrono::milliseconds high);
