// SPDX-License-Identifier: MIT
#include "report/ServerReport.h"

// Turns a finished batch into a report and judges whether it is complete. DecodeOutcome decodes
// the answered replies, and AllAnswered later combines those results with the raw outcomes kept in
// Batch.
TServerReport DecodeOutcome(std::string target, std::shared_ptr<const TBatchOutcome> batch) {
    TServerReport report;
    report.Target = std::move(target);
    const TBatchOutcome& b = *batch;
    if (b.Info && b.Info->IsAnswered()) {
        report.Info = DecodeReply(b.Info->Reply());
    }
    if (b.Players && b.Players->IsAnswered()) {
        // Info must be decoded first, since its AppId steers this call; without one the decoder
        // gets nullopt.
        report.PlayerList =
            DecodePlayers(b.Players->Reply(), report.Info ? report.Info->AppId : std::nullopt);
    }
    if (b.Rules && b.Rules->IsAnswered()) {
        report.RuleList = DecodeRules(b.Rules->Reply());
    }
    report.Error = InfoError(b, report.Info);
    report.AddressText = b.AddressText();
    report.Batch = std::move(batch);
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
