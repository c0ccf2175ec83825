// SPDX-License-Identifier: MIT
#include "OutcomeCode.h"

#include "ServerInfo.h"

namespace {

std::string_view FailureCode(TQueryFailure failure) {
    switch (failure) {
        case TQueryFailure::Timeout:
            return "timeout";
        case TQueryFailure::Refused:
            return "refused";
        case TQueryFailure::HostNotFound:
            return "host_not_found";
        case TQueryFailure::BadAddress:
            return "bad_address";
        case TQueryFailure::NoAnswer:
            return "no_answer";
        case TQueryFailure::TooManyChallenges:
            return "too_many_challenges";
        case TQueryFailure::SplitIncomplete:
            return "split_incomplete";
        case TQueryFailure::Interrupted:
            return "interrupted";
    }
    return "no_answer";
}

}  // namespace

std::optional<std::string_view> InformationError(const TBatchOutcome& outcome) {
    if (outcome.InputError) {
        return "bad_port";
    }
    if (!outcome.Info) {
        return "bad_address";
    }
    if (!outcome.Info->IsAnswered()) {
        return FailureCode(outcome.Info->Failure());
    }
    const TServerInfo info = DecodeReply(outcome.Info->Reply());
    if (info.EndedAt == TInfoField::Header) {
        return "bad_reply";
    }
    if (info.EndedAt) {
        return "truncated";
    }
    return std::nullopt;
}
