// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/QueryBatch.h"

// What the exporter keeps of one server's outcome: the few numbers and texts its metrics show,
// decoded once. A targets file's results are kept between scrapes, so this stays small.

struct TPlayerSample {
    std::string Name;
    unsigned Index = 0;  // the place in the reply's list
    double Score = 0;
    double DurationSeconds = 0;
};

struct TServerSample {
    // The target label: the line of the targets file, which outlives every sample (empty for
    // /probe, whose answer has no such label).
    std::string_view Target;
    double DurationSeconds = 0;
    // Set when the server counts as down; then no other series of it is shown.
    std::optional<std::string_view> ErrorCode;
    // The round trip of the exchange the answer belongs to; absent only where none could be
    // placed, which the re-sends within --retries never leave.
    std::optional<double> PingSeconds;
    std::optional<double> AnswerSeconds;  // from the first send to the answer
    // Why a players or rules question that was asked has no list: the error code.
    std::optional<std::string_view> PlayersError;
    std::optional<std::string_view> RulesError;
    std::optional<unsigned> Players;  // the keyword tags' counts where a game sends them
    std::optional<unsigned> MaxPlayers;
    std::optional<unsigned> Bots;
    std::optional<bool> Password;
    std::optional<bool> AntiCheat;
    // The a2s_info labels as the metric carries them, escaped: key="value" pairs joined by
    // commas, each only when the reply has the field. It points into a text its owner keeps
    // beside the samples: ten thousand servers' results are kept between scrapes.
    std::string_view InfoLabels;
    // With --players: the first entries of the player list (at most --max-player-series).
    std::vector<TPlayerSample> PlayerSeries;
};

// The round trip of an answered question, when its exchange could be placed.
std::optional<double> PingSeconds(const TQueryResult& result);

// The outcome is decoded once (DecodeOutcome); `infoLabels` receives the a2s_info label text,
// for the caller to keep and to point the sample's InfoLabels at.
TServerSample SampleOf(std::string_view target, const TBatchOutcomePtr& outcome,
                       double durationSeconds, std::size_t maxPlayerSeries,
                       std::string& infoLabels);
