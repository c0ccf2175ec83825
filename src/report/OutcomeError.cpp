// SPDX-License-Identifier: MIT
#include "report/OutcomeError.h"

#include <array>

namespace {

// "1 раз", "2 раза", "5 раз", "21 раз", "22 раза".
std::string Times(int count) {
    // Russian picks the word by the last digit, except that 12 to 14 at the end take "раз". So 22
    // has last digit 2 and gives "22 раза", while 112 also ends in 2 but has `lastTwo` 12 and
    // gives "112 раз".
    const int lastTwo = count % 100;
    const int last = count % 10;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return std::to_string(count) + (few ? " раза" : " раз");
}

struct TErrorWords {
    std::string_view Code;
    std::string_view Message;
};

// In the order of TOutcomeError.
constexpr std::array<TErrorWords, 12> kWords = {{
    {"timeout", "сервер не ответил за"},  // and the time
    {"refused", "порт сервера закрыт"},
    {"host_not_found", "имя сервера не найдено"},
    {"bad_address",
     "по этому адресу запрос не послать (пустой адрес, 0.0.0.0, "
     "широковещательный адрес или порт 0)"},
    {"no_answer", "пакеты приходили, но ответа на запрос среди них не было"},
    {"too_many_challenges", "сервер раз за разом присылал запрос подтверждения вместо ответа"},
    {"split_incomplete", "пришли не все части ответа"},
    {"bad_port", "неверный порт"},
    {"bad_reply", "ответ сервера не удалось разобрать"},
    {"truncated", "ответ сервера оборван"},
    {"interrupted", "опрос прерван до ответа"},
    {"lookup_timeout", "имя сервера не удалось найти за отведённое время"},
}};
// The enum's value is the row's index, so a missing row must stop the build. The check compares
// counts and not order: two swapped rows would still compile and give wrong words.
static_assert(kWords.size() == static_cast<std::size_t>(TOutcomeError::LookupTimeout) + 1);

}  // namespace

// The view is of a string literal, so it stays valid for the whole run. `error` must be a named
// enumerator, as it indexes the table directly.
std::string_view ErrorCode(TOutcomeError error) {
    return kWords[static_cast<std::size_t>(error)].Code;
}

std::string ErrorMessage(TOutcomeError error, const TQueryOptions& options) {
    std::string text(kWords[static_cast<std::size_t>(error)].Message);
    // The table's time-out text breaks off before the time. With TimeoutMs 1000 and Retries 2 the
    // whole reads "сервер не ответил за 1000 мс (запрос отправлен 3 раза)".
    if (error == TOutcomeError::Timeout) {
        text.append(" ").append(std::to_string(options.TimeoutMs)).append(" мс");
        // The first send is not a retry, hence the 1 added; without retries the count would say
        // nothing new.
        if (options.Retries > 0) {
            text.append(" (запрос отправлен ").append(Times(options.Retries + 1)).append(")");
        }
    }
    return text;
}

// BadPort, BadReply and Truncated have no case here: InfoError and ListError decide those
// themselves.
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
        case TQueryFailure::LookupTimeout:
            return TOutcomeError::LookupTimeout;
    }
    // Reached for a value outside the cases above. The switch has no default, so a compiler can
    // warn of an enumerator left out.
    return TOutcomeError::NoAnswer;
}

// The tests run from the earliest stage to the latest, and the first that holds names the error.
// Each one also guards the next: Info is tested before it is dereferenced, and IsAnswered before
// the failure is read.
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
    // The reply came but gave no decoded information, which is a different error from no reply.
    if (!info) {
        return TOutcomeError::BadReply;
    }
    // Tested last, since `info` exists here and holds the fields read before the cut.
    if (info->EndedAt) {
        return TOutcomeError::Truncated;
    }
    return std::nullopt;
}

// Unlike InfoError it has no truncated case: a list that was cut short but decoded gives no error.
std::optional<TOutcomeError> ListError(const TQueryResult& result, bool decoded) {
    if (!result.IsAnswered()) {
        return ErrorOf(result.Failure());
    }
    if (!decoded) {
        return TOutcomeError::BadReply;
    }
    return std::nullopt;
}
