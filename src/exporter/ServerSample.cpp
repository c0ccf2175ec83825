// SPDX-License-Identifier: MIT
#include "ServerSample.h"

#include <chrono>

#include "MetricsText.h"
#include "OutcomeCode.h"
#include "OutcomeError.h"
#include "PlayerList.h"
#include "ReportFields.h"
#include "ServerInfo.h"

std::optional<double> PingSeconds(const TQueryResult& result) {
    if (!result.Ping()) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(*result.Ping()).count();
}

TServerSample SampleOf(std::string_view target, const TBatchOutcome& outcome,
                       double durationSeconds, std::size_t maxPlayerSeries,
                       std::string& infoLabels) {
    TServerSample sample;
    sample.Target = target;
    sample.DurationSeconds = durationSeconds;
    sample.ErrorCode = InformationError(outcome);
    if (sample.ErrorCode) {
        return sample;
    }
    const TServerInfo info = DecodeReply(outcome.Info->Reply());
    sample.PingSeconds = PingSeconds(*outcome.Info);
    sample.AnswerSeconds = std::chrono::duration<double>(outcome.Info->AnsweredAfter()).count();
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
    std::string& labels = infoLabels;
    const auto label = [&labels](std::string_view key, std::string_view value) {
        if (!labels.empty()) {
            labels.push_back(',');
        }
        labels.append(key).append("=\"");
        AppendLabelValue(labels, value);
        labels.push_back('"');
    };
    const auto put = [&label](std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            label(key, *value);
        }
    };
    put("name", info.Name);
    put("map", info.Map);
    put("folder", info.Folder);
    put("game", info.Game);
    put("version", info.Version);
    if (info.ServerType) {
        label("server_type", ServerTypeName(ServerTypeOf(*info.ServerType)));
    }
    if (info.Environment) {
        label("environment", EnvironmentName(EnvironmentOf(*info.Environment)));
    }
    put("keywords", info.Keywords);
    if (info.AppId) {
        label("app_id", std::to_string(*info.AppId));
    }
    if (info.GameId) {
        label("game_id", std::to_string(*info.GameId));
    }
    if (info.SteamId) {
        label("steam_id", std::to_string(*info.SteamId));
    }

    if (outcome.Rules) {
        const bool decoded =
            outcome.Rules->IsAnswered() && DecodeRules(outcome.Rules->Reply()).has_value();
        if (const std::optional<TOutcomeError> error = ListError(*outcome.Rules, decoded)) {
            sample.RulesError = ErrorCode(*error);
        }
    }
    if (outcome.Players) {
        std::optional<TPlayerList> list;
        if (outcome.Players->IsAnswered()) {
            list = DecodePlayers(outcome.Players->Reply(), info.AppId);
        }
        if (const std::optional<TOutcomeError> error =
                ListError(*outcome.Players, list.has_value())) {
            sample.PlayersError = ErrorCode(*error);
        }
        if (list) {
            // The index label is the place in the list: many servers send 0 as every
            // player's index byte, and two series may not share all their labels.
            for (const TPlayer& player : list->Players) {
                if (sample.PlayerSeries.size() >= maxPlayerSeries) {
                    break;
                }
                const auto place = static_cast<unsigned>(sample.PlayerSeries.size());
                sample.PlayerSeries.push_back({player.Name, place,
                                               static_cast<double>(player.Score),
                                               double{player.Duration}});
            }
        }
    }
    return sample;
}
