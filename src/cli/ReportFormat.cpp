// SPDX-License-Identifier: MIT
#include "cli/ReportFormat.h"

#include "cli/CliJson.h"
#include "cli/CliReport.h"
#include "cli/CliTable.h"

namespace {

// Both separators are one newline: Append() puts it in front of a part, while a sorted run takes
// it from Between().
class TTextFormat : public TReportFormat {
public:
    explicit TTextFormat(const TCliOptions& options) : options_(options) {}
    void Append(std::string& out, const TServerReport& report) override {
        // The blank line leads a report instead of following it, because nothing here tells which
        // server is last: three reports come out as A, newline, B, newline, C, with none after C.
        if (!first_) {
            out.push_back('\n');  // a blank line between servers
        }
        first_ = false;
        AppendTextReport(out, report, options_);
    }
    // Leaves first_ alone: parts are worded as servers finish, so the first one worded may be
    // printed last.
    void AppendAlone(std::string& out, const TServerReport& report) override {
        AppendTextReport(out, report, options_);
    }
    std::string_view Between() const override { return "\n"; }

private:
    // A reference, not a copy: the options must outlive the format.
    const TCliOptions& options_;
    bool first_ = true;
};

class TJsonFormat : public TReportFormat {
public:
    explicit TJsonFormat(const TCliOptions& options) : writer_(options) {}
    void Append(std::string& out, const TServerReport& report) override {
        writer_.Append(out, report);
    }

private:
    TJsonWriter writer_;
};

class TColumnsFormat : public TReportFormat {
public:
    TColumnsFormat(const TCliOptions& options, TColumnStyle style)
        : columns_(options.Columns), style_(style), header_(options.Header) {}
    // With the header off the buffer stays empty, and the writer's first Flush() then writes
    // nothing.
    void AppendHeader(std::string& out) override {
        if (header_) {
            AppendColumnHeader(out, columns_, style_);
        }
    }
    void Append(std::string& out, const TServerReport& report) override {
        AppendColumnRow(out, columns_, style_, report);
    }

private:
    // Refers to the vector inside the options, which must therefore outlive this object; the style
    // and the header flag are copies.
    const std::vector<const TReportField*>& columns_;
    TColumnStyle style_;
    bool header_;
};

}  // namespace

std::unique_ptr<TReportFormat> MakeReportFormat(const TCliOptions& options) {
    switch (options.Format) {
        case TOutputFormat::Json:
            return std::make_unique<TJsonFormat>(options);
        case TOutputFormat::Table:
            return std::make_unique<TColumnsFormat>(options, TColumnStyle::Table);
        case TOutputFormat::Csv:
            return std::make_unique<TColumnsFormat>(options, TColumnStyle::Csv);
        case TOutputFormat::Tsv:
            return std::make_unique<TColumnsFormat>(options, TColumnStyle::Tsv);
        case TOutputFormat::Text:
            // Text shares the return after the switch, so every path yields a format and the
            // result is never null.
            break;
    }
    return std::make_unique<TTextFormat>(options);
}
