// SPDX-License-Identifier: MIT
#include "OutcomeError.h"

namespace {

// "1 раз", "2 раза", "5 раз", "21 раз", "22 раза".
std::string Times(int count) {
    const int lastTwo = count % 100;
    const int last = count % 10;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return std::to_string(count) + (few ? " раза" : " раз");
}

}  // namespace

std::string_view ErrorCode(TOutcomeError error) {
    switch (error) {
        case TOutcomeError::Timeout:
            return "timeout";
        case TOutcomeError::Refused:
            return "refused";
        case TOutcomeError::HostNotFound:
            return "host_not_found";
        case TOutcomeError::BadAddress:
            return "bad_address";
        case TOutcomeError::NoAnswer:
            return "no_answer";
        case TOutcomeError::TooManyChallenges:
            return "too_many_challenges";
        case TOutcomeError::SplitIncomplete:
            return "split_incomplete";
        case TOutcomeError::BadPort:
            return "bad_port";
        case TOutcomeError::BadReply:
            return "bad_reply";
        case TOutcomeError::Truncated:
            return "truncated";
        case TOutcomeError::Interrupted:
            return "interrupted";
    }
    return "unknown";
}

std::string ErrorMessage(TOutcomeError error, const TQueryOptions& options) {
    switch (error) {
        case TOutcomeError::Timeout: {
            std::string text = "сервер не ответил за " + std::to_string(options.TimeoutMs) + " мс";
            if (options.Retries > 0) {
                text += " (запрос отправлен " + Times(options.Retries + 1) + ")";
            }
            return text;
        }
        case TOutcomeError::Refused:
            return "порт сервера закрыт";
        case TOutcomeError::HostNotFound:
            return "имя сервера не найдено";
        case TOutcomeError::BadAddress:
            return "по этому адресу запрос не послать (пустой адрес, 0.0.0.0, широковещательный "
                   "адрес или порт 0)";
        case TOutcomeError::NoAnswer:
            return "пакеты приходили, но ответа на запрос среди них не было";
        case TOutcomeError::TooManyChallenges:
            return "сервер раз за разом присылал запрос подтверждения вместо ответа";
        case TOutcomeError::SplitIncomplete:
            return "пришли не все части ответа";
        case TOutcomeError::BadPort:
            return "неверный порт";
        case TOutcomeError::BadReply:
            return "ответ сервера не удалось разобрать";
        case TOutcomeError::Truncated:
            return "ответ сервера оборван";
        case TOutcomeError::Interrupted:
            return "опрос прерван до ответа";
    }
    return "неизвестная причина";
}

TOutcomeError ErrorOf(TQueryFailure failure) {
    switch (failure) {
        case TQueryFailure::Timeout:
            return TOutcomeError::Timeout;
        case TQueryFailure::Refused:
            return TOutcomeError::Refused;
        case TQueryFailure::HostNotFound:
            return TOutcomeError::HostNotFound;
        case TQueryFailure::BadAddress:
            return TOutcomeError::BadAddress;
        case TQueryFailure::NoAnswer:
            return TOutcomeError::NoAnswer;
        case TQueryFailure::TooManyChallenges:
            return TOutcomeError::TooManyChallenges;
        case TQueryFailure::SplitIncomplete:
            return TOutcomeError::SplitIncomplete;
        case TQueryFailure::Interrupted:
            return TOutcomeError::Interrupted;
    }
    return TOutcomeError::NoAnswer;
}

std::optional<TOutcomeError> InfoError(const TBatchOutcome& outcome,
                                       const std::optional<TServerInfo>& info) {
    if (outcome.InputError) {
        return TOutcomeError::BadPort;
    }
    if (!outcome.Info) {
        return TOutcomeError::BadAddress;
    }
    if (!outcome.Info->IsAnswered()) {
        return ErrorOf(outcome.Info->Failure());
    }
    if (!info) {
        return TOutcomeError::BadReply;
    }
    if (info->EndedAt) {
        return TOutcomeError::Truncated;
    }
    return std::nullopt;
}

std::optional<TOutcomeError> ListError(const TQueryResult& result, bool decoded) {
    if (!result.IsAnswered()) {
        return ErrorOf(result.Failure());
    }
    if (!decoded) {
        return TOutcomeError::BadReply;
    }
    return std::nullopt;
}
