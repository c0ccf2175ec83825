// SPDX-License-Identifier: MIT
#include "exporter/ServerSample.h"

#include <chrono>

#include "exporter/MetricsText.h"
#include "query/PlayerList.h"
#include "query/ServerInfo.h"
#include "report/OutcomeError.h"
#include "report/ReportFields.h"
#include "report/ServerReport.h"

// Reduces one server's query outcome to the numbers and label text that its metrics show. SampleOf
// decodes the outcome once; a server in error returns early with only its target, duration and
// error code. Otherwise it copies the counts and flags, builds the a2s_info labels in the caller's
// string, and records why a list that was asked for is missing. PingSeconds supplies the round
// trip, or nothing where the result has none.
std::optional<double> PingSeconds(const TQueryResult& result) {
    if (!result.Ping()) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(*result.Ping()).count();
}

namespace {

// The a2s_info labels: these rows of the field table, each under its key, in this order.
constexpr std::string_view kInfoLabelKeys[] = {
    "name",        "map",      "folder", "game",    "version",  "server_type",
    "environment", "keywords", "app_id", "game_id", "steam_id",
};

}  // namespace

TServerSample SampleOf(std::string_view target, const TBatchOutcomePtr& outcome,
                       double durationSeconds, std::size_t maxPlayerSeries,
                       std::string& infoLabels) {
    TServerSample sample;
    sample.Target = target;
    sample.DurationSeconds = durationSeconds;
    const TServerReport report = DecodeOutcome({}, outcome);
    if (report.Error) {
        sample.ErrorCode = ErrorCode(*report.Error);
        return sample;
    }
    // Relies on the decoded report holding Info whenever it holds no Error; the same goes for
    // outcome->Info below.
    const TServerInfo& info = *report.Info;
    sample.PingSeconds = PingSeconds(*outcome->Info);
    sample.AnswerSeconds = std::chrono::duration<double>(outcome->Info->AnsweredAfter()).count();
    sample.Players = PlayerCount(info);
    sample.MaxPlayers = MaxPlayerCount(info);
    // A field missing from the reply leaves its optional unset, so "not sent" stays distinct from
    // 0 or false.
    if (info.Bots) {
        sample.Bots = *info.Bots;
    }
    if (info.Visibility) {
        sample.Password = *info.Visibility != 0;
    }
    if (info.AntiCheat) {
        sample.AntiCheat = *info.AntiCheat != 0;
    }
    std::string value;
    for (const std::string_view key : kInfoLabelKeys) {
        // The found row is used without a check, so each key in kInfoLabelKeys must exist in the
        // field table.
        const TFieldValue field = FindReportField(key)->Value(report);
        if (std::holds_alternative<std::monostate>(field)) {
            continue;
        }
        value.clear();
        AppendPlainValue(value, field);
        // A comma goes before every pair but the first, as in name="A",map="b". The test looks at
        // the caller's string, so it must come in empty or the first pair gets a comma too.
        if (!infoLabels.empty()) {
            infoLabels.push_back(',');
        }
        infoLabels.append(key).append("=\"");
        AppendLabelValue(infoLabels, value);
        infoLabels.push_back('"');
    }

    // Rules is set only if there is a result for that question; the flag passed on tells ListError
    // whether a list was decoded from it.
    if (outcome->Rules) {
        if (const std::optional<TOutcomeError> error =
                ListError(*outcome->Rules, report.RuleList.has_value())) {
            sample.RulesError = ErrorCode(*error);
        }
    }
    if (outcome->Players) {
        if (const std::optional<TOutcomeError> error =
                ListError(*outcome->Players, report.PlayerList.has_value())) {
            sample.PlayersError = ErrorCode(*error);
        }
    }
    if (report.PlayerList) {
        // The index label is the place in the list: many servers send 0 as every player's
        // index byte, and two series may not share all their labels.
        for (const TPlayer& player : report.PlayerList->Players) {
            // The limit is tested before adding, so a limit of 0 keeps no players.
            if (sample.PlayerSeries.size() >= maxPlayerSeries) {
                break;
            }
            // Taken before the push, so the places run 0, 1, 2 without gaps.
            const auto place = static_cast<unsigned>(sample.PlayerSeries.size());
            sample.PlayerSeries.push_back(
                {player.Name, place, static_cast<double>(player.Score), double{player.Duration}});
        }
    }
    return sample;
}
