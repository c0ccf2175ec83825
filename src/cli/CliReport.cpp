// SPDX-License-Identifier: MIT
#include "cli/CliReport.h"

#include <cmath>
#include <cstdio>

#include "address/HostPort.h"
#include "cli/AddressList.h"
#include "report/GameWords.h"
#include "report/ReportLines.h"
#include "text/ShownText.h"

namespace {

void AppendLine(std::string& out, std::string_view label, std::string_view value) {
    out.append(label).append(": ").append(value).push_back('\n');
}

// Seconds connected as h:mm:ss; a hostile server may send any float.
std::string DurationText(float seconds) {
    // 3153600000 seconds. The limit bounds the hours to 876000, well within the buffer below.
    constexpr double kCentury = 100.0 * 365 * 24 * 3600;
    // NaN, infinities, negative and huge values have to be stopped before the cast, because
    // converting a float that the integer type cannot hold is undefined behaviour.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kCentury) {
        return "?";
    }
    // The fraction is dropped, not rounded: 3725.9 becomes 3725 and prints as 1:02:05. Hours do
    // not wrap into days, so 90000 seconds is 25:00:00.
    const auto whole = static_cast<unsigned long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

// Why the port text is no port, with the port as the one reader found it in the target (no
// service is asked again: the text is all the message needs).
std::string BadPortDetail(const TServerReport& report) {
    const std::string_view port = ReadTarget(report.Target, CommandLineRules()).PortText;
    if (report.Batch->InputError == TAddressFault::PortRange) {
        return "номер " + ShownText(port, 32) + " вне 1..65535";
    }
    return "«" + ShownText(port, 64) + "» не число и не имя службы";
}

// The heading and count of a list, or why there is none; false when there is none.
bool AppendListHeading(std::string& out, std::string_view heading, const TServerReport& report,
                       const TQueryResult& result, bool decoded, std::size_t count, bool cutShort,
                       unsigned declared, const TCliOptions& options) {
    // A list that failed still gets a line, with the reason in brackets, so it cannot be mistaken
    // for an empty list, which prints a count of 0.
    if (const auto error = ListError(result, decoded)) {
        out.append(heading).append(": нет ответа (");
        out.append(ErrorText(report, *error, QueryOptionsOf(options))).append(")\n");
        return false;
    }
    out.append(heading).append(": ").append(std::to_string(count));
    // The count is what was decoded and the declared number is what the server announced, for
    // example "Игроки: 20 (список оборван, заявлено 32)".
    if (cutShort) {
        out.append(" (список оборван, заявлено ").append(std::to_string(declared)).append(")");
    }
    out.push_back('\n');
    return true;
}

void AppendPlayers(std::string& out, const TServerReport& report, const TCliOptions& options) {
    const TBatchOutcome& batch = *report.Batch;
    const TPlayerList* list = report.PlayerList ? &*report.PlayerList : nullptr;
    // The first test stands for "no result for this list" and prints nothing; it must come first
    // because the call dereferences batch.Players. A missing list passes zeros, and the heading
    // then has to return false: the loop below uses `list` without a check and relies on ListError
    // giving an error when `decoded` is false.
    if (!batch.Players ||
        !AppendListHeading(out, "Игроки", report, *batch.Players, list != nullptr,
                           list ? list->Players.size() : 0, list && list->CutShort,
                           list ? list->DeclaredCount : 0, options)) {
        return;
    }
    for (const TPlayer& player : list->Players) {
        out.append("  ").append(player.Name.empty() ? "(без имени)" : player.Name);
        out.append(" | счёт: ").append(std::to_string(player.Score));
        out.append(" | в игре: ").append(DurationText(player.Duration));
        // Deaths and Money are optional, and an absent one leaves no trace on the line; a present
        // zero is printed.
        if (player.Deaths) {
            out.append(" | смертей: ").append(std::to_string(*player.Deaths));
        }
        if (player.Money) {
            out.append(" | деньги: ").append(std::to_string(*player.Money));
        }
        out.push_back('\n');
    }
}

// A rule's name or value as sent, on one line: control characters as escapes, none blanked.
std::string RuleText(const std::string& bytes, const std::string& shown) {
    return bytes.empty() ? shown : VisibleText(bytes);
}

void AppendRules(std::string& out, const TServerReport& report, const TCliOptions& options) {
    const TBatchOutcome& batch = *report.Batch;
    const TRuleList* list = report.RuleList ? &*report.RuleList : nullptr;
    // Of Bohemia's games, the plain rules: the chunks are their binary data (the mods line).
    const TBohemiaRules* bohemia = report.Bohemia ? &*report.Bohemia : nullptr;
    const std::vector<TRule>* rules = bohemia ? &bohemia->PlainRules
                                      : list  ? &list->Rules
                                              : nullptr;
    if (!batch.Rules || !AppendListHeading(out, "Правила", report, *batch.Rules, list != nullptr,
                                           rules ? rules->size() : 0, list && list->CutShort,
                                           list ? list->DeclaredCount : 0, options)) {
        return;
    }
    if (bohemia) {
        const std::size_t chunks = list->Rules.size() - bohemia->PlainRules.size();
        out.append("  (и фрагментов двоичных данных Bohemia: ").append(std::to_string(chunks));
        if (bohemia->Failure) {
            out.append("; не разобраны: ").append(BlobFailureText(*bohemia->Failure));
        }
        out.append(")\n");
    }
    for (const TRule& rule : *rules) {
        out.append("  ").append(RuleText(rule.RawName, rule.Name)).append(" = ");
        out.append(RuleText(rule.RawValue, rule.Value)).push_back('\n');
    }
}

void AppendFailure(std::string& out, const TServerReport& report, TOutcomeError error,
                   const TCliOptions& options) {
    out.append(kUnavailableNotice).push_back('\n');
    std::string where = ShownText(report.Target);
    // The address is added in brackets only when it says something more than the target as shown,
    // so the same text is not printed twice.
    if (!report.AddressText.empty() && report.AddressText != where) {
        where += " (" + report.AddressText + ")";
    }
    AppendLine(out, "Адрес", where);
    AppendLine(out, "Причина", ErrorText(report, error, QueryOptionsOf(options)));
}

}  // namespace

// Only these two settings are carried over; the rest of TQueryOptions keeps its defaults.
// ErrorText gets the result so that messages are built from the settings of the run.
TQueryOptions QueryOptionsOf(const TCliOptions& options) {
    TQueryOptions query;
    query.TimeoutMs = options.TimeoutMs;
    query.Retries = options.Retries;
    return query;
}

bool IsAboutTheLine(TOutcomeError error) {
    return error == TOutcomeError::BadPort || error == TOutcomeError::BadAddress ||
           error == TOutcomeError::HostNotFound;
}

std::string ErrorText(const TServerReport& report, TOutcomeError error,
                      const TQueryOptions& options) {
    std::string text = ErrorMessage(error, options);
    if (error == TOutcomeError::BadPort) {
        text += ": " + BadPortDetail(report);
    } else if (error == TOutcomeError::BadAddress) {
        text += ": " + std::string(AddressReasonMessage(BadAddressFault(report.Target)));
    } else if (error == TOutcomeError::Truncated && report.Info && report.Info->EndedAt) {
        text += ", нет поля «" + std::string(EndedAtLabel(*report.Info->EndedAt)) + "»";
    } else if (!report.PortHints.empty()) {
        text += "; " + PortHintText(report.Batch->Address->Port, report.PortHints);
    }
    if (IsAboutTheLine(error) && !report.Origin.empty()) {
        text = report.Origin + ": " + text;
    }
    return text;
}

void AppendTextReport(std::string& out, const TServerReport& report, const TCliOptions& options) {
    // BadReply counts as a failure even when Info is present. Other errors do not stop the report
    // once there is Info, so a truncated reply still shows the fields it had. If Info is missing
    // and no error is set, BadReply is the reason given.
    if (!report.Info || report.Error == TOutcomeError::BadReply) {
        AppendFailure(out, report, report.Error.value_or(TOutcomeError::BadReply), options);
        return;
    }
    // The window's seven lines, as far as the reply went; then every other field that it has.
    const TReport lines = ReportLines(*report.Info, report.AddressText);
    for (const std::string& line : lines.Lines) {
        out.append(line).push_back('\n');
    }
    for (const TReportField& field : ReportFields()) {
        // An empty label keeps a field out of this pass.
        if (field.Label.empty()) {
            continue;
        }
        if (const auto shown = ShownValue(field, report)) {
            AppendLine(out, field.Label, *shown);
        }
    }
    // Both read report.Batch without a check, so a report that has Info must have its Batch as
    // well. Each prints nothing when its list has no result.
    AppendPlayers(out, report, options);
    AppendRules(out, report, options);
}
