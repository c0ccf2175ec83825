// SPDX-License-Identifier: MIT
#include "cli/CliTable.h"

#include <cstdio>

#include "text/DisplayWidth.h"
#include "text/TextCodec.h"

namespace {

constexpr std::string_view kGap = "  ";

// A value as the delimited forms print it. Text is made safe to show: the address as given may
// hold any bytes.
std::string PlainText(const TReportField& field, const TServerReport& report) {
    std::string text;
    AppendPlainValue(text, field.Value(report));
    // A server whose text gave no address is known by the text itself: each row names its server.
    if (text.empty() && field.Key == "address") {
        text = report.Target;
    }
    return field.Kind == TFieldKind::Text ? FieldToDisplay(text) : text;
}

// The cell's text in the table: numbers as in the JSON, a time with two decimals, a flag in
// words, names and error codes as they are.
std::string TableText(const TReportField& field, const TServerReport& report) {
    const TFieldValue value = field.Value(report);
    if (const auto* real = std::get_if<double>(&value)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", *real);
        return text;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "да" : "нет";
    }
    // A value that is absent for a reason says it in its place ("unplaced"), as an error shows
    // its code.
    if (std::holds_alternative<std::monostate>(value) && field.Why) {
        if (const std::optional<std::string_view> why = field.Why(report)) {
            return std::string(*why);
        }
    }
    return PlainText(field, report);
}

bool IsNumber(const TReportField& field) {
    return field.Kind == TFieldKind::Count || field.Kind == TFieldKind::Milliseconds;
}

void AppendCsvValue(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendTsvValue(std::string& out, std::string_view text) {
    for (const char c : text) {
        out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    }
}

}  // namespace

void AppendCell(std::string& out, std::string_view text, std::size_t width, bool right) {
    std::size_t shown = DisplayWidth(text);
    std::string_view ellipsis;
    if (shown > width) {
        if (width == 0) {
            return;
        }
        // A wide character that would straddle the ellipsis leaves its column blank instead.
        const TWidthCut cut = CutToWidth(text, width - 1);
        text = text.substr(0, cut.Bytes);
        ellipsis = "…";
        shown = cut.Width + 1;
    }
    if (right) {
        out.append(width - shown, ' ');
    }
    out.append(text).append(ellipsis);
    if (!right) {
        out.append(width - shown, ' ');
    }
}

void AppendColumnHeader(std::string& out, const std::vector<const TReportField*>& columns,
                        TColumnStyle style) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const TReportField& field = *columns[i];
        if (style == TColumnStyle::Table) {
            if (i > 0) {
                out.append(kGap);
            }
            AppendCell(out, field.Title, field.Width, IsNumber(field));
        } else {
            if (i > 0) {
                out.push_back(style == TColumnStyle::Csv ? ',' : '\t');
            }
            out.append(field.Key);  // our own ASCII keys: nothing to quote
        }
    }
    if (style == TColumnStyle::Table) {
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
    }
    out.push_back('\n');
}

void AppendColumnRow(std::string& out, const std::vector<const TReportField*>& columns,
                     TColumnStyle style, const TServerReport& report) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const TReportField& field = *columns[i];
        if (style == TColumnStyle::Table) {
            if (i > 0) {
                out.append(kGap);
            }
            AppendCell(out, TableText(field, report), field.Width, IsNumber(field));
            continue;
        }
        if (i > 0) {
            out.push_back(style == TColumnStyle::Csv ? ',' : '\t');
        }
        const std::string text = PlainText(field, report);
        if (style == TColumnStyle::Csv) {
            AppendCsvValue(out, text);
        } else {
            AppendTsvValue(out, text);
        }
    }
    if (style == TColumnStyle::Table) {
        while (out.size() > start && out.back() == ' ') {
            out.pop_back();
        }
    }
    out.push_back('\n');
}
