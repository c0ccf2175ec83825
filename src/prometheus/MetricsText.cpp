// SPDX-License-Identifier: MIT
#include "prometheus/MetricsText.h"

#include <charconv>
#include <cmath>

#include "text/TextCodec.h"

// Builds the exposition text by appending to the caller's string, so families stand in call order.
// AppendFamilyHeader writes a family's header and TSampleLine its samples, coming back here for
// label escaping and number text; AppendSingleSample joins the two.
void AppendLabelValue(std::string& out, std::string_view value) {
    // Declared outside the if because `value` may be pointed at it, and the loop reads through
    // that view.
    std::string valid;
    if (!IsValidUtf8(value)) {
        valid = FieldToDisplay(value);
        value = valid;
    }
    for (const char c : value) {
        switch (c) {
            case '\\':
                out.append("\\\\");
                break;
            case '"':
                out.append("\\\"");
                break;
            case '\n':
                out.append("\\n");
                break;
            default:
                out.push_back(c);
        }
    }
}

void AppendSampleValue(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value > 0 ? "+Inf" : "-Inf");
        return;
    }
    char text[32];
    // A double's shortest form takes at most 24 characters, so 32 suffice. No terminating zero is
    // written, hence the end pointer.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help, bool openMetrics) {
    constexpr std::string_view kTotal = "_total";
    // Only the header loses the suffix: process_cpu_seconds_total is declared as
    // process_cpu_seconds, while its sample line keeps the full name.
    if (openMetrics && type == "counter" && name.size() > kTotal.size() &&
        name.substr(name.size() - kTotal.size()) == kTotal) {
        name.remove_suffix(kTotal.size());
    }
    out.append("# HELP ").append(name).push_back(' ');
    out.append(help).append("\n# TYPE ").append(name).push_back(' ');
    out.append(type).push_back('\n');
}

void AppendSingleSample(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help, double value, bool openMetrics) {
    AppendFamilyHeader(out, name, type, help, openMetrics);
    TSampleLine(out, name).End(value);
}
