#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The report of one query: the memo's lines (UTF-8) and, when the reply ended before one of its
// fields, the index of that field (0..4 the five strings, 5 the two player counts).
struct TReport {
    std::vector<std::string> Lines;
    std::optional<int> MissingLine;
};

inline constexpr std::string_view kUnavailableNotice = "Сервер недоступен!!!";

// Turns one reply datagram, as ExchangeQuery returns it, into the report; an empty reply gives
// the unavailable notice. `queriedAddress` ("a.b.c.d:port") stands for the server's address in
// replies that do not carry one. Pure: no socket, no global state.
TReport DecodeReply(std::string_view reply, std::string_view queriedAddress);
