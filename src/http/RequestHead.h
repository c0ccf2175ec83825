// SPDX-License-Identifier: MIT
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the server reads of a request's head, strictly (RFC 9112), beyond what Beast's parser
// refuses itself: a pure function of the parsed head, so that a fuzzer can call it with the
// parser's output.

// A request refused before the handler sees it: its status, the reason it is counted and logged
// under, and the line its answer says. The connection is closed after the answer.
struct THttpRefusal {
    unsigned Status = 400;
    std::string_view Reason = "bad_request";
    std::string Line;
};

// The target as the handler reads it: the path and the query's arguments, percent-decoded.
struct TRequestTarget {
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Arguments;
};

inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 16 * 1024;
inline constexpr std::size_t kMaxRequestHeaders = 64;
inline constexpr std::size_t kMaxTargetBytes = 8 * 1024;
inline constexpr std::size_t kMaxArguments = 64;

// The head's own checks (the headers' number and bytes, Content-Length and Transfer-Encoding,
// Host, the target), and the target read into `target`; none when the request may go on.
std::optional<THttpRefusal> CheckRequestHead(const boost::beast::http::request_header<>& head,
                                             TRequestTarget& target);

// Whether the head's bytes so far fold a header over lines (obs-fold: a line that begins with a
// blank), which Beast's parser would join; the server refuses it.
bool FoldsALine(std::string_view head);

// What the parser's error says to the client; `lineWhole` whether the request line had come
// whole, to tell a request line too long (414) from headers too large (431).
THttpRefusal RefusalOfParseError(const boost::beast::error_code& error, bool lineWhole);

// Beast's text as the standard's view.
inline std::string_view View(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

// Whether an Accept or Accept-Encoding list names `wanted` with a weight above 0.
bool AcceptsIn(std::optional<std::string_view> list, std::string_view wanted);
