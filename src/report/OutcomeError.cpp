// SPDX-License-Identifier: MIT
#include "report/OutcomeError.h"

#include <array>

#include "address/HostPort.h"

namespace {

// "1 раз", "2 раза", "5 раз", "21 раз", "22 раза".
std::string Times(int count) {
    // Two remainders are needed because the teens break the last-digit rule: 12 ends in 2, but its
    // last two digits lie in 12..14, so it takes the plain form, and so does 112; 22 and 102 take
    // the other.
    const int lastTwo = count % 100;
    const int last = count % 10;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return std::to_string(count) + (few ? " раза" : " раз");
}

// Both views point at string literals, so what the lookups return stays valid for the whole run.
// Message may be only the start of a sentence: ErrorMessage finishes the time-out's, while the
// reason of a bad address is not added there.
struct TErrorWords {
    std::string_view Code;
    std::string_view Message;
};

// In the order of TOutcomeError.
constexpr std::array<TErrorWords, 15> kWords = {{
    {"timeout", "сервер не ответил за"},  // and the time
    {"refused", "порт сервера закрыт"},
    {"host_not_found", "имя сервера не найдено"},
    {"bad_address", "по этому адресу запрос не послать"},  // and the reason
    {"no_answer", "пакеты приходили, но ответа на запрос среди них не было"},
    {"too_many_challenges", "сервер раз за разом присылал запрос подтверждения вместо ответа"},
    {"split_incomplete", "пришли не все части ответа"},
    {"bad_port", "неверный порт"},
    {"bad_reply", "ответ сервера не удалось разобрать"},
    {"truncated", "ответ сервера оборван"},
    {"interrupted", "опрос прерван до ответа"},
    {"lookup_timeout", "имя сервера не удалось найти за отведённое время"},
    {"split_header_short", "первая часть ответа слишком коротка для его заголовка"},
    {"decompress_failed", "сжатый ответ сервера не распаковывается"},
    {"checksum_mismatch", "контрольная сумма распакованного ответа не сходится"},
}};
// This checks the number of rows and not their order: two swapped rows would still compile and
// give each error the other's words. A value added after ChecksumMismatch needs a row at the end
// and its own name here.
static_assert(kWords.size() == static_cast<std::size_t>(TOutcomeError::ChecksumMismatch) + 1);

// One row serves the three AddressReason functions, so a fault's code and its two messages can't
// come from different places.
struct TReasonWords {
    std::string_view Reason;
    std::string_view Russian;
    std::string_view English;
};

// In the order of TAddressFault.
constexpr std::array<TReasonWords, 13> kReasons = {{
    {"not_queryable", "на 0.0.0.0, широковещательный адрес или порт 0 датаграмму не послать",
     "no datagram goes to 0.0.0.0, a broadcast address or port 0"},
    {"no_host", "адрес пуст или перед портом ничего нет",
     "no host: the text is empty or only a port"},
    {"unclosed_bracket", "у «[» нет закрывающей «]»", "the '[' has no closing ']'"},
    {"after_bracket", "после «]» может стоять только «:ПОРТ»", "only ':PORT' may follow ']'"},
    {"not_ipv6", "в квадратных скобках или с двумя двоеточиями — не адрес IPv6",
     "not an IPv6 address, yet in brackets or with two colons (a port needs brackets: "
     "[ADDRESS]:PORT)"},
    {"bracketed_ipv4", "адрес IPv4 пишется без квадратных скобок",
     "an IPv4 address is written without brackets"},
    {"octet_out_of_range", "число в адресе больше допустимого (255 в IPv4, ffff в IPv6)",
     "a part of the address is too big (past 255 in IPv4, ffff in IPv6)"},
    {"two_addresses", "в одной строке два адреса", "two addresses in one text"},
    {"not_a_host", "такого имени сервера быть не может", "no host name can be this text"},
    {"bad_name", "такое имя DNS не хранит", "a name the DNS cannot hold as written"},
    {"empty_port", "после двоеточия нет порта", "no port after the colon"},
    {"bad_port", "порт не число и не имя службы", "the port is not a number"},
    {"port_out_of_range", "порт вне 1..65535", "the port is not from 1 to 65535"},
}};
// Row 0 belongs to TAddressFault::None, which is a legal argument here and means an address that
// was read well but can't be queried. As with kWords, only the count is checked, so a new fault's
// row must go in at its enum position.
static_assert(kReasons.size() == static_cast<std::size_t>(TAddressFault::PortRange) + 1);

}  // namespace

std::string_view AddressReason(TAddressFault fault) {
    return kReasons[static_cast<std::size_t>(fault)].Reason;
}

std::string_view AddressReasonMessage(TAddressFault fault) {
    return kReasons[static_cast<std::size_t>(fault)].Russian;
}

std::string_view AddressReasonEnglish(TAddressFault fault) {
    return kReasons[static_cast<std::size_t>(fault)].English;
}

// Reads the text once and returns any fault other than BadPort as it is, None included. Only
// BadPort leads to a second reading.
TAddressFault BadAddressFault(std::string_view target) {
    const TTargetReading reading = ReadTarget(target, CommandLineRules());
    if (reading.Fault != TAddressFault::BadPort) {
        return reading.Fault;
    }
    // A service name is no port without the services file; the host is what was wrong.
    const THostPortSplit split = SplitHostPort(TrimBlanks(target));
    // The second reading gets the host part and no port at all, so the port text that stopped the
    // first one has no say in this result. The blanks are trimmed first because the split works on
    // the raw target.
    return ReadHostAndPort(split.Written, std::nullopt, CommandLineRules()).Fault;
}

std::string_view ErrorCode(TOutcomeError error) {
    return kWords[static_cast<std::size_t>(error)].Code;
}

// Only a time-out gets more than its table text. Retries counts the sends after the first, hence
// the + 1: Retries of 2 adds "(запрос отправлен 3 раза)", and 0 leaves the brackets out.
std::string ErrorMessage(TOutcomeError error, const TQueryOptions& options) {
    std::string text(kWords[static_cast<std::size_t>(error)].Message);
    if (error == TOutcomeError::Timeout) {
        text.append(" ").append(std::to_string(options.TimeoutMs)).append(" мс");
        if (options.Retries > 0) {
            text.append(" (запрос отправлен ").append(Times(options.Retries + 1)).append(")");
        }
    }
    return text;
}

// BadPort, BadReply and Truncated never come from here, since they are not failures of the
// exchange: InfoError and ListError choose them. Without a default label, a compiler can warn when
// a new failure has no case.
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
        case TQueryFailure::SplitHeaderShort:
            return TOutcomeError::SplitHeaderShort;
        case TQueryFailure::DecompressFailed:
            return TOutcomeError::DecompressFailed;
        case TQueryFailure::ChecksumMismatch:
            return TOutcomeError::ChecksumMismatch;
    }
    // Reached only by a value that matches no case; it still gives callers a valid index into
    // kWords.
    return TOutcomeError::NoAnswer;
}

// The order of the checks matters: each one rules out the state in which the next would read an
// empty optional, and the earliest cause wins. Input that failed before any query is told first,
// then the exchange, then the decoding.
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
    // Truncated is tested last because it needs a decoded reply; the caller may still show the
    // fields in `info`.
    if (info->EndedAt) {
        return TOutcomeError::Truncated;
    }
    return std::nullopt;
}

// Failure() is read only after IsAnswered() has said no, so `decoded` has no effect on a question
// that got no answer.
std::optional<TOutcomeError> ListError(const TQueryResult& result, bool decoded) {
    if (!result.IsAnswered()) {
        return ErrorOf(result.Failure());
    }
    if (!decoded) {
        return TOutcomeError::BadReply;
    }
    return std::nullopt;
}
