// SPDX-License-Identifier: MIT
#include "exporter/ServerSample.h"

#include <chrono>

#include "query/PlayerList.h"
#include "query/ServerInfo.h"
#include "report/OutcomeError.h"
#include "report/ReportFields.h"
#include "report/ServerReport.h"

std::optional<double> PingSeconds(const TQueryResult& result) {
    if (!result.Ping()) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(*result.Ping()).count();
}

TServerSample SampleOf(std::string_view target, const TBatchOutcomePtr& outcome,
                       double durationSeconds, std::size_t maxPlayerSeries, std::string& infoText) {
    TServerSample sample;
    sample.Target = target;
    sample.DurationSeconds = durationSeconds;
    const TServerReport report = DecodeOutcome({}, outcome);
    if (report.Error) {
        sample.ErrorCode = ErrorCode(*report.Error);
        return sample;
    }
    const TServerInfo& info = *report.Info;
    sample.PingSeconds = PingSeconds(*outcome->Info);
    sample.AnswerSeconds = std::chrono::duration<double>(outcome->Info->AnsweredAfter()).count();
    sample.Players = PlayerCount(info);
    sample.MaxPlayers = MaxPlayerCount(info);
    if (info.Bots) {
        sample.Bots = *info.Bots;
    }
    if (info.Visibility) {
        sample.Password = *info.Visibility != 0;
    }
    if (info.AntiCheat) {
        sample.AntiCheat = *info.AntiCheat != 0;
    }
    // Offsets first: the text may move while it grows.
    std::array<std::optional<std::pair<std::size_t, std::size_t>>, kInfoLabelKeys.size()> at;
    for (std::size_t i = 0; i < kInfoLabelKeys.size(); ++i) {
        const TFieldValue field = FindReportField(kInfoLabelKeys[i])->Value(report);
        if (std::holds_alternative<std::monostate>(field)) {
            continue;
        }
        const std::size_t start = infoText.size();
        AppendPlainValue(infoText, field);
        at[i] = {start, infoText.size() - start};
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (at[i]) {
            sample.Info[i] = std::string_view(infoText).substr(at[i]->first, at[i]->second);
        }
    }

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
            if (sample.PlayerSeries.size() >= maxPlayerSeries) {
                break;
            }
            const auto place = static_cast<unsigned>(sample.PlayerSeries.size());
            sample.PlayerSeries.push_back(
                {player.Name, place, static_cast<double>(player.Score), double{player.Duration}});
        }
    }
    return sample;
}

void MoveInfo(TServerSample& sample, std::string_view from, const char* to) {
    for (std::optional<std::string_view>& value : sample.Info) {
        if (value) {
            value = std::string_view(to + (value->data() - from.data()), value->size());
        }
    }
}
