// SPDX-License-Identifier: MIT
#include "options/NumberText.h"

#include <algorithm>

namespace {

// Turns decimal text into whole numbers and milliseconds, answering none rather than a partial or
// clamped value. Both readers check the text's form first, then add up its digits in integers, so
// no floating-point rounding takes part. The ranged duration reader narrows what the unranged one
// gives. The digit test here passes empty text, so its callers test for emptiness where that
// matters.
bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

}  // namespace

std::optional<std::int64_t> ReadWholeNumber(std::string_view text, std::int64_t low,
                                            std::int64_t high) {
    // Eighteen digits cannot overflow; a longer number is past any bound an option has.
    if (text.empty() || text.size() > 18 || !AllDigits(text)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::chrono::milliseconds> ReadDuration(std::string_view text, TBareUnit bare) {
    std::int64_t factor = bare == TBareUnit::Seconds ? 1000 : 1;
    // "ms" is tried first: "500ms" ends in 's' too, and would be left as "500m".
    if (text.ends_with("ms")) {
        factor = 1;
        text.remove_suffix(2);
    } else if (text.ends_with('s')) {
        factor = 1000;
        text.remove_suffix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Nine digits times 1000 stay far below overflow, so the day's limit can wait until the end.
    // ".5" and "1." are refused.
    if (whole.empty() || whole.size() > 9 || !AllDigits(whole) || !AllDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    std::int64_t ms = 0;
    for (const char c : whole) {
        ms = ms * 10 + (c - '0');
    }
    ms *= factor;
    // The fraction's digits down to the millisecond: three of a second, none of a millisecond.
    std::int64_t scale = factor;
    // "1.25s" starts at 1000, then adds 2 * 100 and 5 * 10: 1250. For "1.9ms" the scale falls to 0
    // at once, leaving 1.
    for (const char c : fraction) {
        scale /= 10;
        if (scale == 0) {
            break;
        }
        ms += (c - '0') * scale;
    }
    if (ms > kDayMs) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(ms);
}

std::optional<std::chrono::milliseconds> ReadDuration(std::string_view text, TBareUnit bare,
                                                      std::chrono::milliseconds low,
                                                      std::chrono::milliseconds high) {
    const auto value = ReadDuration(text, bare);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}
