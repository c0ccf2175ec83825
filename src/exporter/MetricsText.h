// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/ServerSample.h"

// Prometheus' text exposition format (version 0.0.4): each family's `# HELP` and `# TYPE`, then
// its samples, all of one family together. The OpenMetrics text, when a scraper asks for it, is
// the same but for a counter's family name (without its _total) and the `# EOF` at the end.

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr const char* kOpenMetricsContentType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";
inline constexpr const char* kOpenMetricsEnd = "# EOF\n";

// A label value between its quotes: backslash, double quote and line feed escaped, and always
// valid UTF-8 (other bytes are read as the reply's text is, FieldToDisplay()).
void AppendLabelValue(std::string& out, std::string_view value);
// A sample value: the shortest text that reads back as the same double; NaN, +Inf and -Inf.
void AppendSampleValue(std::string& out, double value);
void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help, bool openMetrics = false);

// The a2s_* families of many servers, written a piece at a time so that ten thousand servers'
// text never has to be held whole: each family's header, then its samples server by server.
// With `targetLabel`, each sample is labelled target="..." (the targets file); without, it has
// only its own labels (one /probe).
class TServerMetrics {
public:
    TServerMetrics(std::shared_ptr<const std::vector<TServerSample>> servers, bool targetLabel);
    // Appends the next piece to `out`; false once everything is written.
    bool Next(std::string& out);

private:
    std::shared_ptr<const std::vector<TServerSample>> servers_;
    bool targetLabel_;
    std::size_t family_ = 0;
    std::size_t server_ = 0;
    bool headerDone_ = false;
};

// One server's families whole (the answer of /probe).
std::string ServerMetricsText(const TServerSample& server);
