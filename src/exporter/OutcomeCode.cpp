// SPDX-License-Identifier: MIT
#include "OutcomeCode.h"

#include "OutcomeError.h"
#include "ServerInfo.h"

// Decodes the information reply only if one was answered, then lets InfoError() judge outcome and
// decoded fields together; no error gives an empty result.
std::optional<std::string_view> InformationError(const TBatchOutcome& outcome) {
    std::optional<TServerInfo> info;
    if (outcome.Info && outcome.Info->IsAnswered()) {
        info = DecodeReply(outcome.Info->Reply());
    }
    const std::optional<TOutcomeError> error = InfoError(outcome, info);
    if (!error) {
        return std::nullopt;
    }
    return ErrorCode(*error);
}
