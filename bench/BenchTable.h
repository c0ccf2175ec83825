// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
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

// A ratio row's runs: the measured one and its floor in turn (A B A B ...), so that a drift of
// the machine touches both alike, and the ratio taken pair by pair.
struct TPairedRuns {
    std::vector<double> Value;
    std::vector<double> Floor;
    std::vector<double> Ratios = {};
};

// How closely the median of `ratios` is known, as a share of it: the half-width within which a
// second run of as many pairs would find it 19 times in 20, estimated from the pairs' p10 – p90
// spread (2.56 standard deviations; the median's own error is 1.25 of them over the root of the
// count; two runs differ by the root of two of that).
inline double RatioUncertainty(const std::vector<double>& ratios) {
    if (ratios.size() < 3) {
        return 1;
    }
    const TStats stats = Summarize(ratios);
    const double sigma = (stats.High - stats.Low) / 2.56;
    return 1.96 * std::sqrt(2.0) * 1.25 * sigma / std::sqrt(static_cast<double>(ratios.size())) /
           stats.Median;
}

// Two runs of the benchmark agree within this on a settled ratio.
constexpr double kSettledWithin = 0.05;

// Pairs of `measure` and `floor` (each returns its figure), at least `minPairs` of them, more
// until the ratio is settled or `maxPairs` are done.
template <class TMeasure, class TFloor>
TPairedRuns RunPairs(int minPairs, int maxPairs, TMeasure measure, TFloor floor) {
    TPairedRuns runs;
    for (int pair = 0; pair < maxPairs; ++pair) {
        if (pair >= minPairs && RatioUncertainty(runs.Ratios) <= kSettledWithin) {
            break;
        }
        runs.Value.push_back(measure());
        runs.Floor.push_back(floor());
        runs.Ratios.push_back(runs.Value.back() / runs.Floor.back());
    }
    return runs;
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
    // For a row judged on its ratio to the floor: the pairs' ratios. The table gives their median
    // and p10 – p90, and where that median is not settled within 5 % says so in place of a
    // verdict.
    std::vector<double> Ratios = {};
};

// The median of the pairs' ratios: what a ratio row is judged on.
inline double MedianRatio(const std::vector<double>& ratios) {
    return Summarize(ratios).Median;
}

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
    char text[64];
    if (row.Floor.Median == 0) {
        return "—";  // a row judged on its figure alone: a lead on a moment, not a cost
    }
    if (row.Ratios.empty()) {
        std::snprintf(text, sizeof text, "%.2f ×", row.Value.Median / row.Floor.Median);
    } else {
        const TStats ratio = Summarize(row.Ratios);
        std::snprintf(text, sizeof text, "%.2f × (%.2f – %.2f, %zu pairs)", ratio.Median, ratio.Low,
                      ratio.High, row.Ratios.size());
    }
    return text;
}

inline std::string Verdict(const TRow& row) {
    if (!row.Ratios.empty()) {
        const double uncertainty = RatioUncertainty(row.Ratios);
        if (uncertainty > kSettledWithin) {
            char text[64];
            std::snprintf(text, sizeof text, "unsettled (± %.0f %%)", uncertainty * 100);
            return text;
        }
    }
    return row.Met ? "yes" : "NO";
}

inline void PrintTable(const std::vector<TRow>& rows, std::FILE* out = stdout) {
    std::fprintf(out,
                 "\n| figure | median | p10 – p90 | floor | floor median | ratio | goal | met |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|\n");
    for (const TRow& row : rows) {
        std::fprintf(out, "| %s | %s | %s | %s | %s | %s | %s | %s |\n", row.Figure.c_str(),
                     FormatFigure(row.Value.Median, row.Unit).c_str(),
                     Spread(row.Value, row.Unit).c_str(), row.FloorName.c_str(),
                     FormatFigure(row.Floor.Median, row.Unit).c_str(), Ratio(row).c_str(),
                     row.Goal.c_str(), Verdict(row).c_str());
    }
}

// The last line: whether every goal was met, and which rows could not be judged.
inline void PrintVerdict(const std::vector<TRow>& rows, std::FILE* out = stdout) {
    const bool allMet =
        std::all_of(rows.begin(), rows.end(), [](const TRow& row) { return row.Met; });
    const auto unsettled = std::count_if(rows.begin(), rows.end(), [](const TRow& row) {
        return !row.Ratios.empty() && RatioUncertainty(row.Ratios) > kSettledWithin;
    });
    std::fprintf(out, "\n%s", allMet ? "every goal met" : "some goals missed (see NO above)");
    if (unsettled > 0) {
        std::fprintf(out, "; %ld rows unsettled: the machine is too noisy to judge them",
                     long{unsettled});
    }
    std::fprintf(out, "\n");
}

// The lines a run prints beside its table (what was counted, what was not measured), kept for
// the generated page.
inline std::vector<std::string>& Notes() {
    static std::vector<std::string> notes;
    return notes;
}

// Prints a line as printf does, and keeps it among the notes.
[[gnu::format(printf, 1, 2)]] inline void Note(const char* format, ...) {
    char text[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stdout);
    std::string line(text);
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    Notes().push_back(line);
}

// `--markdown FILE` taken out of the arguments: the file the page's part of this program goes
// to, or "" when none was asked for.
inline std::string TakeMarkdownOption(std::vector<std::string>& args) {
    const auto option = std::find(args.begin(), args.end(), "--markdown");
    if (option == args.end() || option + 1 == args.end()) {
        return "";
    }
    std::string path = *(option + 1);
    args.erase(option, option + 2);
    return path;
}

// This program's part of the generated page: the table and its verdict in Markdown, then the
// notes as a list. False when the file cannot be written.
inline bool WriteMarkdown(const std::string& path, const std::vector<TRow>& rows) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    PrintTable(rows, out);
    PrintVerdict(rows, out);
    if (!Notes().empty()) {
        std::fprintf(out, "\nThe run also printed:\n\n");
        for (const std::string& note : Notes()) {
            std::fprintf(out, "- %s\n", note.c_str());
        }
    }
    return std::fclose(out) == 0;
}
