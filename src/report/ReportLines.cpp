// SPDX-License-Identifier: MIT
#include "report/ReportLines.h"

namespace {

// The line of the two counts, which are missing together.
constexpr int kCountsLine = 5;

class TReportBuilder {
public:
    TReportBuilder() { report_.Lines.reserve(kReportLabels.size()); }

    void Add(std::string_view value) {
        // Built in place: one allocation for the line.
        const std::string_view label = kReportLabels[report_.Lines.size()];
        std::string& line = report_.Lines.emplace_back();
        line.reserve(label.size() + value.size());
        line.append(label).append(value);
    }

    // The next text line, or, when the reply ended before its field, that line's index as the
    // missing one; false then, and the report ends there.
    bool AddText(const std::optional<std::string>& value) {
        if (!value) {
            return Missing();
        }
        Add(*value);
        return true;
    }

    bool Missing() {
        report_.MissingLine = static_cast<int>(report_.Lines.size());
        return false;
    }

    // The two count lines, or the counts' index as missing.
    void AddCounts(const TServerInfo& info) {
        const std::optional<unsigned> players = PlayerCount(info);
        const std::optional<unsigned> maxPlayers = MaxPlayerCount(info);
        if (!players || !maxPlayers) {
            report_.MissingLine = kCountsLine;
            return;
        }
        Add(std::to_string(*players));
        Add(std::to_string(*maxPlayers));
    }

    TReport Take() { return std::move(report_); }

private:
    TReport report_;
};

}  // namespace

TReport ReportLines(const TServerInfo& info, std::string_view queriedAddress) {
    TReportBuilder report;
    if (info.EndedAt == TInfoField::Header) {
        report.Missing();  // index 0, no lines
        return report.Take();
    }
    if (info.Format == TInfoFormat::Current) {
        // 'I': protocol name map folder game appid players maxplayers ... (no address field).
        // A reply cut before the protocol byte lacks the name's line, as one cut inside the name.
        report.Add(queriedAddress);
        if (!info.Protocol) {
            report.Missing();
            return report.Take();
        }
        if (report.AddText(info.Name) && report.AddText(info.Map) && report.AddText(info.Folder) &&
            report.AddText(info.Game)) {
            if (!info.AppIdField) {
                report.Missing();
            } else {
                report.AddCounts(info);
            }
        }
        return report.Take();
    }
    // 'm', and any other type by the same layout: address name map folder game players
    // maxplayers ...
    if (report.AddText(info.Address) && report.AddText(info.Name) && report.AddText(info.Map) &&
        report.AddText(info.Folder) && report.AddText(info.Game)) {
        report.AddCounts(info);
    }
    return report.Take();
}
