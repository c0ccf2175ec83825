// SPDX-License-Identifier: MIT
#include "CliReport.h"

#include <cmath>
#include <cstdio>

#include "FormLogic.h"
#include "TextCodec.h"

namespace {

void AppendLine(std::string& out, std::string_view label, std::string_view value) {
    out.append(label).append(value).push_back('\n');
}

std::string Milliseconds(std::chrono::nanoseconds ping) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f мс", static_cast<double>(ping.count()) / 1e6);
    return text;
}

std::string YesNo(std::uint8_t flag) {
    return flag != 0 ? "есть" : "нет";
}

std::string ServerTypeText(char type) {
    switch (type) {
        case 'd':
        case 'D':
            return "выделенный";
        case 'l':
        case 'L':
            return "не выделенный (listen)";
        case 'p':
        case 'P':
            return "ретранслятор (SourceTV/HLTV)";
        default:
            return "неизвестный (" + std::to_string(static_cast<unsigned char>(type)) + ")";
    }
}

std::string EnvironmentText(char environment) {
    switch (environment) {
        case 'l':
        case 'L':
            return "Linux";
        case 'w':
        case 'W':
            return "Windows";
        case 'm':
        case 'o':
            return "macOS";
        default:
            return "неизвестная (" + std::to_string(static_cast<unsigned char>(environment)) + ")";
    }
}

// Seconds connected as h:mm:ss; a hostile server may send any float.
std::string DurationText(float seconds) {
    constexpr double kCentury = 100.0 * 365 * 24 * 3600;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kCentury) {
        return "?";
    }
    const auto whole = static_cast<unsigned long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

// The port the server asked at, from "a.b.c.d:port".
std::optional<unsigned> QueriedPort(const std::string& addressText) {
    const std::size_t colon = addressText.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (std::size_t i = colon + 1; i < addressText.size(); ++i) {
        port = port * 10 + static_cast<unsigned>(addressText[i] - '0');
    }
    return port;
}

std::string FieldName(int missingLine) {
    if (missingLine < 0 || static_cast<std::size_t>(missingLine) >= kReportLabels.size()) {
        return "?";
    }
    std::string_view label = kReportLabels[static_cast<std::size_t>(missingLine)];
    label.remove_suffix(2);  // ": "
    return std::string(label);
}

void AppendUnanswered(std::string& out, std::string_view heading, const TQueryResult& result,
                      const TCliOptions& options) {
    out.append(heading)
        .append(": нет ответа (")
        .append(FailureText(result.Failure(), options))
        .append(")\n");
}

void AppendPlayers(std::string& out, const TServerOutcome& outcome, const TCliOptions& options) {
    if (!outcome.Batch.Players) {
        return;
    }
    if (!outcome.Batch.Players->IsAnswered()) {
        AppendUnanswered(out, "Игроки", *outcome.Batch.Players, options);
        return;
    }
    if (!outcome.PlayerList) {
        out.append("Игроки: ").append(kUnreadableReplyText).push_back('\n');
        return;
    }
    const TPlayerList& list = *outcome.PlayerList;
    out.append("Игроки: ").append(std::to_string(list.Players.size()));
    if (list.CutShort) {
        out.append(" (список оборван, заявлено ")
            .append(std::to_string(list.DeclaredCount))
            .append(")");
    }
    out.push_back('\n');
    for (const TPlayer& player : list.Players) {
        out.append("  ").append(player.Name.empty() ? "(без имени)" : player.Name);
        out.append(" | счёт: ").append(std::to_string(player.Score));
        out.append(" | в игре: ").append(DurationText(player.Duration));
        if (player.Deaths) {
            out.append(" | смертей: ").append(std::to_string(*player.Deaths));
        }
        if (player.Money) {
            out.append(" | деньги: ").append(std::to_string(*player.Money));
        }
        out.push_back('\n');
    }
}

void AppendRules(std::string& out, const TServerOutcome& outcome, const TCliOptions& options) {
    if (!outcome.Batch.Rules) {
        return;
    }
    if (!outcome.Batch.Rules->IsAnswered()) {
        AppendUnanswered(out, "Правила", *outcome.Batch.Rules, options);
        return;
    }
    if (!outcome.RuleList) {
        out.append("Правила: ").append(kUnreadableReplyText).push_back('\n');
        return;
    }
    const TRuleList& list = *outcome.RuleList;
    out.append("Правила: ").append(std::to_string(list.Rules.size()));
    if (list.CutShort) {
        out.append(" (список оборван, заявлено ")
            .append(std::to_string(list.DeclaredCount))
            .append(")");
    }
    out.push_back('\n');
    for (const TRule& rule : list.Rules) {
        out.append("  ").append(rule.Name).append(" = ").append(rule.Value).push_back('\n');
    }
}

void AppendFailure(std::string& out, const TServerOutcome& outcome, const TCliOptions& options) {
    out.append(kUnavailableNotice).push_back('\n');
    std::string where = ShownText(outcome.Given);
    if (!outcome.Batch.AddressText.empty() && outcome.Batch.AddressText != where) {
        where += " (" + outcome.Batch.AddressText + ")";
    }
    AppendLine(out, "Адрес: ", where);
    if (outcome.Batch.InputError) {
        AppendLine(out, "Причина: ", BadPortText(*outcome.Batch.InputError));
    } else if (outcome.Batch.Info) {
        AppendLine(out, "Причина: ", FailureText(outcome.Batch.Info->Failure(), options));
    }
}

}  // namespace

TServerOutcome DecodeOutcome(std::string given, TBatchOutcome&& batch) {
    TServerOutcome outcome;
    outcome.Given = std::move(given);
    outcome.Batch = std::move(batch);
    const TBatchOutcome& b = outcome.Batch;
    if (b.Info && b.Info->IsAnswered()) {
        outcome.Info = DecodeReply(b.Info->Reply());
    }
    if (b.Players && b.Players->IsAnswered()) {
        outcome.PlayerList =
            DecodePlayers(b.Players->Reply(), outcome.Info ? outcome.Info->AppId : std::nullopt);
    }
    if (b.Rules && b.Rules->IsAnswered()) {
        outcome.RuleList = DecodeRules(b.Rules->Reply());
    }
    return outcome;
}

bool AllAnswered(const TServerOutcome& outcome, const TCliOptions& options) {
    if (!outcome.Info) {
        return false;
    }
    if (options.Players && !outcome.PlayerList) {
        return false;
    }
    if (options.Rules && !outcome.RuleList) {
        return false;
    }
    return true;
}

std::string FailureText(TQueryFailure failure, const TCliOptions& options) {
    switch (failure) {
        case TQueryFailure::Timeout:
            if (options.Retries > 0) {
                return "сервер не ответил ни на один из " + std::to_string(options.Retries + 1) +
                       " запросов (по " + std::to_string(options.TimeoutMs) + " мс)";
            }
            return "сервер не ответил за " + std::to_string(options.TimeoutMs) + " мс";
        case TQueryFailure::Refused:
            return "порт сервера закрыт";
        case TQueryFailure::HostNotFound:
            return "имя сервера не найдено";
        case TQueryFailure::BadAddress:
            return "по этому адресу запрос не послать";
        case TQueryFailure::NoAnswer:
            return "пакеты приходили, но ответа на запрос среди них не было";
        case TQueryFailure::TooManyChallenges:
            return "сервер раз за разом присылал запрос подтверждения вместо ответа";
        case TQueryFailure::SplitIncomplete:
            return "пришли не все части ответа";
        case TQueryFailure::Interrupted:
            return "опрос прерван";
    }
    return "неизвестная причина";
}

std::string BadPortText(std::string_view message) {
    return "неверный порт: " + ShownText(message, 256);
}

std::string ShownText(std::string_view bytes, std::size_t maxBytes) {
    std::string shown = FieldToDisplay(bytes);
    if (shown.size() > maxBytes) {
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a character
        }
        shown.resize(cut);
        shown += "...";
    }
    return shown;
}

std::string TextReport(const TServerOutcome& outcome, const TCliOptions& options) {
    std::string out;
    if (!outcome.Info) {
        AppendFailure(out, outcome, options);
        return out;
    }
    const TServerInfo& info = *outcome.Info;
    const TReport report = ReportLines(info, outcome.Batch.AddressText);
    for (const std::string& line : report.Lines) {
        out.append(line).push_back('\n');
    }
    if (report.MissingLine) {
        AppendLine(out, "Ответ сервера оборван: нет поля ",
                   "«" + FieldName(*report.MissingLine) + "»");
    }
    const auto ping = outcome.Batch.Info->Ping();
    AppendLine(
        out, "Пинг: ", ping ? Milliseconds(*ping) : std::string("неизвестен (запрос повторялся)"));
    if (info.Bots) {
        AppendLine(out, "Кол-во ботов: ", std::to_string(*info.Bots));
    }
    if (info.Visibility) {
        AppendLine(out, "Пароль: ", YesNo(*info.Visibility));
    }
    if (info.AntiCheat) {
        AppendLine(out, "Античит: ", YesNo(*info.AntiCheat));
    }
    if (info.Version) {
        AppendLine(out, "Версия: ", *info.Version);
    }
    if (info.ServerType) {
        AppendLine(out, "Тип сервера: ", ServerTypeText(*info.ServerType));
    }
    if (info.Environment) {
        AppendLine(out, "Система: ", EnvironmentText(*info.Environment));
    }
    if (info.GamePort && QueriedPort(outcome.Batch.AddressText) != *info.GamePort) {
        AppendLine(out, "Игровой порт: ", std::to_string(*info.GamePort));
    }
    AppendPlayers(out, outcome, options);
    AppendRules(out, outcome, options);
    return out;
}
