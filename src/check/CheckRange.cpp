// SPDX-License-Identifier: MIT
#include "check/CheckRange.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Checks the shape by hand before converting, so exponents, "inf", ".5" and "5." all give none; an
// empty text fails on its empty whole part, which is what lets text.front() be read further down.
std::optional<double> ParseNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
    const auto plain = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // At most 15 digits before the point keep the value far inside a double's range; the fraction
    // may be of any length.
    if (whole.empty() || whole.size() > 15 || !plain(whole) || !plain(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    double value = 0;
    // std::from_chars takes a leading "-" but not a "+", so the plus is stepped over.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

// "0.100" for 100 ms in seconds: at least three decimals, more only where they count.
std::string FormatNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", value);
    std::string out(text);
    const std::size_t point = out.find('.');
    // Stops at three decimals: "0.100000000" has its point at 1 and is cut until 5 characters are
    // left, "0.100".
    while (out.size() > point + 4 && out.back() == '0') {
        out.pop_back();
    }
    return out;
}

}  // namespace

bool TCheckRange::Alerts(double value) const {
    // Both ends belong to the range: for "10", the value 10 raises no alert and 10.5 does.
    const bool within = (StartInfinite || value >= Start) && (EndInfinite || value <= End);
    return Inside ? within : !within;
}

std::string TCheckRange::Scaled(double factor) const {
    std::string out = Inside ? "@" : "";
    if (StartInfinite) {
        // A zero start is left out only before a finite end, where the parser assumes it; without
        // an end it must stay, as "0.000:".
        out += "~:";
    } else if (Start != 0 || EndInfinite) {
        out += FormatNumber(Start * factor) + ":";
    }
    if (!EndInfinite) {
        out += FormatNumber(End * factor);
    }
    return out;
}

std::optional<TCheckRange> ParseCheckRange(std::string_view text) {
    TCheckRange range;
    if (!text.empty() && text.front() == '@') {
        range.Inside = true;
        text.remove_prefix(1);
    }
    const std::size_t colon = text.find(':');
    std::string_view end = text;
    if (colon != std::string_view::npos) {
        const std::string_view start = text.substr(0, colon);
        end = text.substr(colon + 1);
        if (start == "~") {
            range.StartInfinite = true;
        } else {
            const std::optional<double> value = ParseNumber(start);
            if (!value) {
                return std::nullopt;
            }
            range.Start = *value;
        }
        // Only an end left empty after a colon is infinite; "" and "@" go on to ParseNumber and
        // are refused.
        if (end.empty()) {
            range.EndInfinite = true;
        }
    }
    if (!range.EndInfinite) {
        const std::optional<double> value = ParseNumber(end);
        if (!value) {
            return std::nullopt;
        }
        range.End = *value;
    }
    // Without a colon Start is 0, so "-5" is refused here, while "~:-5" and "10:10" pass.
    if (!range.StartInfinite && !range.EndInfinite && range.Start > range.End) {
        return std::nullopt;
    }
    return range;
}
