// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// The table that the benchmark programs print: each figure beside its floor, measured in the
// same run, with the goal and whether it was met.

struct TStats {
    double Median = 0;
    double Low = 0;   // 10th percentile
    double High = 0;  // 90th percentile
};

inline TStats Summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        const auto index =
            static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[index];
    };
    return {at(0.5), at(0.1), at(0.9)};
}

// One line of the table. Units: "us", "ms", "KiB" or "%".
struct TRow {
    std::string Figure;
    TStats Value;
    std::string Unit;
    std::string FloorName;
    TStats Floor;
    std::string Goal;
    bool Met = true;
};

inline std::string FormatFigure(double value, const std::string& unit) {
    char text[64];
    if (unit == "us") {
        std::snprintf(text, sizeof text, value < 10 ? "%.3f µs" : "%.1f µs", value);
    } else if (unit == "ms") {
        std::snprintf(text, sizeof text, "%.1f ms", value);
    } else if (unit == "%") {
        std::snprintf(text, sizeof text, "%.2f %%", value);
    } else {
        std::snprintf(text, sizeof text, "%.0f KiB", value);
    }
    return text;
}

inline std::string Spread(const TStats& stats, const std::string& unit) {
    if (stats.Low == stats.High) {
        return "(one reading)";
    }
    return FormatFigure(stats.Low, unit) + " – " + FormatFigure(stats.High, unit);
}

inline std::string Ratio(const TRow& row) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ×", row.Value.Median / row.Floor.Median);
    return text;
}

inline void PrintTable(const std::vector<TRow>& rows) {
    std::printf("\n| figure | median | p10 – p90 | floor | floor median | ratio | goal | met |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const TRow& row : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", row.Figure.c_str(),
                    FormatFigure(row.Value.Median, row.Unit).c_str(),
                    Spread(row.Value, row.Unit).c_str(), row.FloorName.c_str(),
                    FormatFigure(row.Floor.Median, row.Unit).c_str(), Ratio(row).c_str(),
                    row.Goal.c_str(), row.Met ? "yes" : "NO");
    }
}
