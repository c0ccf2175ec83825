// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Prometheus' text exposition format (version 0.0.4): each family's `# HELP` and `# TYPE`, then
// its samples, all of one family together. The OpenMetrics text, when a scraper asks for it, is
// the same but for a counter's family name (without its _total) and the `# EOF` at the end.
// What is written here comes as plain values: names, label keys and values, numbers; the text
// is made here only, escaped as the format asks.

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr const char* kOpenMetricsContentType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";
inline constexpr const char* kOpenMetricsEnd = "# EOF\n";

// A label value between its quotes: backslash, double quote and line feed escaped, and always
// valid UTF-8 (other bytes are read as a reply's text is, FieldToDisplay()).
void AppendLabelValue(std::string& out, std::string_view value);
// A sample value: the shortest text that reads back as the same double; NaN, +Inf and -Inf.
void AppendSampleValue(std::string& out, double value);
void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help, bool openMetrics = false);

// One sample line, its labels in the order given: TSampleLine(out, "a").Label("k", "v").End(1)
// writes `a{k="v"} 1`; a sample without labels has no braces.
class TSampleLine {
public:
    TSampleLine(std::string& out, std::string_view name) : out_(out) { out_.append(name); }

    TSampleLine& Label(std::string_view key, std::string_view value) {
        out_.push_back(labels_++ == 0 ? '{' : ',');
        out_.append(key).append("=\"");
        AppendLabelValue(out_, value);
        out_.push_back('"');
        return *this;
    }
    void End(double value) {
        if (labels_ > 0) {
            out_.push_back('}');
        }
        out_.push_back(' ');
        AppendSampleValue(out_, value);
        out_.push_back('\n');
    }

private:
    std::string& out_;
    int labels_ = 0;
};

// A family of one sample without labels, its header first.
void AppendSingleSample(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help, double value, bool openMetrics = false);
