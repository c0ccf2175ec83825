// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/QueryBatch.h"
#include "games/GameTable.h"
#include "util/Boxed.h"

// What the exporter keeps of one server's outcome: the few numbers and texts its metrics show,
// decoded once, as values; their text is written by the exposition format (ServerMetrics). A
// targets file's results are kept between scrapes, so this stays small.

// The a2s_info labels: these rows of the field table, each under its key, in this order.
inline constexpr std::array<std::string_view, 11> kInfoLabelKeys = {
    "name",        "map",      "folder", "game",    "version",  "server_type",
    "environment", "keywords", "app_id", "game_id", "steam_id",
};

struct TPlayerSample {
    std::string Name;
    unsigned Index = 0;  // the place in the reply's list
    double Score = 0;
    double DurationSeconds = 0;
};

// A mod of a Bohemia server's rules (a DLC among them, marked).
struct TModSample {
    std::string Name;
    std::uint64_t WorkshopId = 0;
    bool Dlc = false;
};

struct TModsSample {
    std::size_t Count = 0;           // every mod the blob lists, DLC included
    std::vector<TModSample> Series;  // the first of them, at most --max-mod-series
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
    // The a2s_info labels' values, as the field table words them (kInfoLabelKeys' order), each
    // only when the reply has the field. They point into a text their owner keeps beside the
    // samples: ten thousand servers' values as many small strings would pin the batch's pages.
    std::array<std::optional<std::string_view>, kInfoLabelKeys.size()> Info;
    // With a module: the game table's name for the reply's application id (a2s_info's
    // game_name); empty when the table does not know it, and without a module, whose answer
    // stays as it always was.
    std::string_view GameName;
    // With --players: the first entries of the player list (at most --max-player-series).
    std::vector<TPlayerSample> PlayerSeries;
    // With a module that asks for the rules, of a Bohemia server whose blob was decoded whole;
    // boxed, since the targets file's many samples never have them.
    TBoxed<TModsSample> Mods;
};

// What a module asks of the sample: the game's name, and with the rules a Bohemia server's mods,
// its game's decoding holding where the reply's id names no Bohemia game; the mods shown at
// most, and where a blob that could not be decoded is said.
struct TModuleAsk {
    const TGame* Game = nullptr;
    bool Mods = false;
    std::size_t MaxModSeries = 0;
    std::string* Log = nullptr;
};

// Whether a question of the sample was cut short by the exporter's stop (its code
// "interrupted"): then its figures are no server's, and nothing shows them.
bool Interrupted(const TServerSample& sample);

// What a scrape cut short by the stop answers: the exporter's refusal, never a server down.
inline constexpr std::string_view kShuttingDown =
    "the exporter is shutting down; the probe did not finish";

// The round trip of an answered question, when its exchange could be placed.
std::optional<double> PingSeconds(const TQueryResult& result);

// The outcome is decoded once (DecodeOutcome). The a2s_info values are appended to `infoText`,
// which the caller keeps unchanged while the sample lives, and the sample's Info points into it
// (MoveInfo, when the caller gathers many servers' texts into one).
// With `module`, what the module asks (TModuleAsk) too.
TServerSample SampleOf(std::string_view target, const TBatchOutcomePtr& outcome,
                       double durationSeconds, std::size_t maxPlayerSeries, std::string& infoText,
                       const TModuleAsk* module = nullptr);
// Points `sample`'s Info from `from` to the same bytes copied at `to`.
void MoveInfo(TServerSample& sample, std::string_view from, const char* to);
