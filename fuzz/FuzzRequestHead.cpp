// SPDX-License-Identifier: MIT
// Fuzzes the HTTP kit's reading of a request head, as a client's bytes reach it: Beast's parser
// with the server's limits, then the server's own checks of what it parsed. What passes both is
// a request the handler can trust: a path of no control bytes, at most the arguments allowed,
// one Content-Length of digits or a chunked body, and a Host on HTTP/1.1.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzText.h"
#include "http/RequestHead.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
    parser.body_limit(kMaxRequestBodyBytes);
    boost::beast::error_code error;
    const std::string_view bytes = FuzzText(data, size);
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (!parser.is_header_done()) {
        if (error && error != http::error::need_more) {
            const THttpRefusal refusal = RefusalOfParseError(error, true);
            Require(refusal.Status >= 400 && refusal.Status < 500 && !refusal.Line.empty());
        }
        return 0;
    }
    if (FoldsALine(bytes)) {
        return 0;  // the server refuses it before the parser joins it
    }
    TRequestTarget target;
    const auto& head = parser.get();
    const std::optional<THttpRefusal> refusal = CheckRequestHead(head.base(), target);
    if (refusal) {
        Require(refusal->Status >= 400 && refusal->Status <= 501 && !refusal->Line.empty());
        return 0;
    }
    Require(!target.Path.empty() && target.Path.front() == '/');
    for (const char c : target.Path) {
        const auto byte = static_cast<unsigned char>(c);
        Require(byte >= 0x20 && byte != 0x7f);
    }
    Require(target.Arguments.size() <= kMaxArguments);
    Require(head.version() < 11 || head.count(http::field::host) == 1);
    Require(head.count(http::field::content_length) <= 1);
    Require(head.count(http::field::transfer_encoding) == 0 ||
            head.count(http::field::content_length) == 0);
    return 0;
}
