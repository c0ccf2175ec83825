// SPDX-License-Identifier: MIT
#include "exporter/ServerSample.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "games/BohemiaRules.h"

#include "query/PlayerList.h"
#include "query/ServerInfo.h"
#include "report/OutcomeError.h"
#include "report/ReportFields.h"
#include "report/ServerReport.h"

namespace {

// Why a blob was not decoded, for the probe's log.
constexpr std::string_view kBlobErrors[] = {
    "a chunk is missing",
    "a chunk is repeated",
    "the chunks disagree on their count",
    "a bad escape",
    "the blob ends inside a field",
    "a length runs past the end",
    "a workshop id is longer than 8 bytes",
};
// Indexed by the value of a TBlobField, so the entries must stay in that enum's order.
constexpr std::string_view kBlobFields[] = {
    "chunks",          "version",   "overflow",        "dlc_flags",        "difficulty",
    "dlc_hash",        "mod_count", "mod_hash",        "mod_id_length",    "mod_id",
    "mod_name_length", "mod_name",  "signature_count", "signature_length", "signature",
};
// These check sizes only: a reordered enumerator still compiles, and its text must be moved by
// hand.
static_assert(std::size(kBlobErrors) == static_cast<std::size_t>(TBlobError::IdTooLong) + 1);
static_assert(std::size(kBlobFields) == static_cast<std::size_t>(TBlobField::Signature) + 1);

// The application id whose decoding the rules get: the reply's where it names one of Bohemia's
// games, else the module's game's.
std::uint32_t BohemiaAppId(const TServerInfo& info, const TGame* game) {
    // A missing id becomes 0, which has no Bohemia form, so the module's game decides if there is
    // one.
    const std::uint32_t appId = info.AppId.value_or(0);
    if (BohemiaFormOf(appId) || !game || game->AppIds.empty()) {
        return appId;
    }
    // Only the first id counts: a reply without an id, for a game listed first under 221100, is
    // decoded as DayZ.
    return game->AppIds.front().Id;
}

// Needs the report's Info and RuleList and the ask's Log, which it dereferences unchecked. An id
// with no Bohemia form returns silently; past that, each path adds one line to the log, and only a
// blob decoded whole sets Mods.
void SampleMods(TServerSample& sample, const TServerReport& report, const TModuleAsk& ask) {
    const std::uint32_t appId = BohemiaAppId(*report.Info, ask.Game);
    if (!BohemiaFormOf(appId)) {
        return;
    }
    const std::optional<TBohemiaRules> rules = DecodeBohemiaRules(report.RuleList->Rules, appId);
    // The form is known by now, so an empty result can only mean that no rule had a chunk's key.
    if (!rules) {
        *ask.Log += "mods none: the rules carry no blob\n";
        return;
    }
    if (!rules->Blob) {
        // Without a blob the decoder has set Failure. Its Offset is a chunk's number for the
        // missing, repeated and disagreeing chunk errors, and a byte offset for the others.
        const TBlobFailure& failure = *rules->Failure;
        *ask.Log += "mods not decoded: " +
                    std::string(kBlobErrors[static_cast<std::size_t>(failure.Error)]) +
                    " (field=" + std::string(kBlobFields[static_cast<std::size_t>(failure.Field)]) +
                    " offset=" + std::to_string(failure.Offset) + "); a2s_mods left out\n";
        return;
    }
    TModsSample mods;
    // Counted before the cap and the duplicate check: five entries, two of them the same mod, with
    // a cap of 3 give a count of 5 and three series.
    mods.Count = rules->Blob->Mods.size();
    for (const TBohemiaMod& mod : rules->Blob->Mods) {
        if (mods.Series.size() >= ask.MaxModSeries) {
            break;
        }
        // A mod listed twice would be two samples of one series.
        const bool again = std::any_of(mods.Series.begin(), mods.Series.end(), [&](const auto& m) {
            return m.Name == mod.Name && m.WorkshopId == mod.WorkshopId && m.Dlc == mod.IsDlc;
        });
        if (!again) {
            mods.Series.push_back({mod.Name, mod.WorkshopId, mod.IsDlc});
        }
    }
    *ask.Log += "mods count=" + std::to_string(mods.Count) +
                " series=" + std::to_string(mods.Series.size()) + "\n";
    sample.Mods = std::move(mods);
}

}  // namespace

std::optional<double> PingSeconds(const TQueryResult& result) {
    if (!result.Ping()) {
        return std::nullopt;
    }
    // The conversion to seconds keeps the fraction: 45 ms becomes 0.045.
    return std::chrono::duration<double>(*result.Ping()).count();
}

TServerSample SampleOf(std::string_view target, const TBatchOutcomePtr& outcome,
                       double durationSeconds, std::size_t maxPlayerSeries, std::string& infoText,
                       const TModuleAsk* module) {
    TServerSample sample;
    sample.Target = target;
    sample.DurationSeconds = durationSeconds;
    const TServerReport report = DecodeOutcome({}, outcome);
    // Past this return report.Info and outcome->Info are dereferenced unchecked, relying on a
    // report without Error having both.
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
    if (const TGame* game = module && info.AppId ? GameByAppId(*info.AppId) : nullptr) {
        sample.GameName = game->DisplayName;
    }
    // Offsets first: the text may move while it grows.
    std::array<std::optional<std::pair<std::size_t, std::size_t>>, kInfoLabelKeys.size()> at;
    for (std::size_t i = 0; i < kInfoLabelKeys.size(); ++i) {
        // Every key needs a row in the field table, as the lookup's result is used unchecked.
        const TFieldValue field = FindReportField(kInfoLabelKeys[i])->Value(report);
        if (std::holds_alternative<std::monostate>(field)) {
            continue;
        }
        const std::size_t start = infoText.size();
        AppendPlainValue(infoText, field);
        // Offsets count from the start of infoText, which may already hold text: 5 bytes added
        // after 100 give {100, 5}.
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
    if (module && module->Mods && report.RuleList) {
        SampleMods(sample, report, *module);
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
            // Equals the place in the reply's list only because no player is skipped; a filter
            // added to this loop would need its own counter.
            const auto place = static_cast<unsigned>(sample.PlayerSeries.size());
            sample.PlayerSeries.push_back(
                {player.Name, place, static_cast<double>(player.Score), double{player.Duration}});
        }
    }
    return sample;
}

// Each value keeps its offset and length: one 40 bytes into `from` ends up 40 bytes into `to`.
// `from` must be the very buffer the values point into, not a copy, or the pointer subtraction
// means nothing.
void MoveInfo(TServerSample& sample, std::string_view from, const char* to) {
    for (std::optional<std::string_view>& value : sample.Info) {
        if (value) {
            value = std::string_view(to + (value->data() - from.data()), value->size());
        }
    }
}

bool Interrupted(const TServerSample& sample) {
    // A code that is not set compares unequal, so a sample without errors gives false.
    return sample.ErrorCode == "interrupted" || sample.PlayersError == "interrupted" ||
           sample.RulesError == "interrupted";
}
