// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A threshold in the Monitoring Plugins' range syntax, [@][START:][END]:
//   "10"     alert below 0 or above 10      "10:"    alert below 10
//   "~:10"   alert above 10 (no lower end)  "10:20"  alert outside 10..20
//   "@10:20" alert inside 10..20, both ends included
struct TCheckRange {
    double Start = 0;
    bool StartInfinite = false;  // "~"
    double End = 0;
    bool EndInfinite = false;  // "10:"
    bool Inside = false;       // "@"

    // Whether `value` sets off the alert.
    bool Alerts(double value) const;
    // The same range in the same syntax with both ends multiplied by `factor` (perfdata gives the
    // thresholds in the unit of its value).
    std::string Scaled(double factor) const;
};

// None for any other text: each end a plain decimal number (a sign, digits, a fraction), START
// not above END.
std::optional<TCheckRange> ParseCheckRange(std::string_view text);
