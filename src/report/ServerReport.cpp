// SPDX-License-Identifier: MIT
#include "report/ServerReport.h"

namespace {

// Bohemia's form of a game's rules, by its row's game id (the first); none for other games.
std::optional<TBohemiaForm> FormOf(const TGame* game) {
    if (!game || game->AppIds.empty()) {
        return std::nullopt;
    }
    return BohemiaFormOf(game->AppIds.front().Id);
}

// The game-specific parts, each only where its game calls for it: a server of another game costs
// a look-up in the table and no allocation. The named game decides where it has a decoding of its
// own; else the reply's (a dedicated server's id names its game too).
void DecodeGame(TServerReport& report, const TGame* named) {
    if (report.Info && report.Info->AppId) {
        report.Game = GameByAppId(*report.Info->AppId);
    }
    const TGame* game = FormOf(named) ? named : report.Game;
    const std::optional<TBohemiaForm> form = FormOf(game);
    if (!form) {
        return;
    }
    if (report.RuleList) {
        report.Bohemia = DecodeBohemiaRules(report.RuleList->Rules, game->AppIds.front().Id);
    }
    if (*form == TBohemiaForm::Arma3 && report.Info && report.Info->Keywords) {
        report.ArmaTags = ReadArmaTags(*report.Info->Keywords);
    }
}

// A server that did not answer at a game port whose queries go elsewhere.
void FindPortHints(TServerReport& report) {
    const TBatchOutcome& b = *report.Batch;
    if (b.Address &&
        (report.Error == TOutcomeError::Timeout || report.Error == TOutcomeError::Refused)) {
        report.PortHints = QueryPortHints(b.Address->Port);
    }
}

}  // namespace

TServerReport DecodeOutcome(std::string target, std::shared_ptr<const TBatchOutcome> batch,
                            const TGame* game) {
    TServerReport report;
    report.Target = std::move(target);
    const TBatchOutcome& b = *batch;
    if (b.Info && b.Info->IsAnswered()) {
        report.Info = DecodeReply(b.Info->Reply());
    }
    if (b.Players && b.Players->IsAnswered()) {
        report.PlayerList =
            DecodePlayers(b.Players->Reply(), report.Info ? report.Info->AppId : std::nullopt);
    }
    if (b.Rules && b.Rules->IsAnswered()) {
        report.RuleList = DecodeRules(b.Rules->Reply());
    }
    report.Error = InfoError(b, report.Info);
    report.AddressText = b.AddressText();
    report.Batch = std::move(batch);
    DecodeGame(report, game);
    FindPortHints(report);
    return report;
}

bool AllAnswered(const TServerReport& report) {
    if (report.Error) {
        return false;
    }
    const TBatchOutcome& b = *report.Batch;
    // An empty Players or Rules is skipped, so it cannot make the result false.
    if (b.Players && ListError(*b.Players, report.PlayerList.has_value())) {
        return false;
    }
    return !(b.Rules && ListError(*b.Rules, report.RuleList.has_value()));
}
