// SPDX-License-Identifier: MIT
#include "http/RequestHead.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include <cstdlib>

namespace http = boost::beast::http;

namespace {

// Checks a parsed request head more strictly than the parser does and turns its target into a
// decoded path and arguments. CheckRequestHead runs CheckFields first, for the header count,
// control bytes and framing, then ReadTarget, which uses PathPart, Decoded and ReadQuery; the
// first refusal found ends the work. FoldsALine looks at the raw head text, RefusalOfParseError
// maps the parser's own errors to the same kind of refusal, and AcceptsIn reads weighted lists
// such as Accept-Encoding. Nothing is shared between calls: results go into the caller's target or
// the return value.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
    // without this cast, refusing UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// The reason is a coarse label next to the exact status: 413, 414 and 431 all carry "too_large".
THttpRefusal Refuse(unsigned status, std::string_view reason, std::string line) {
    return {status, reason, std::move(line)};
}

// Gives -1 for anything but a hex digit, which Decoded relies on to notice a broken escape.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-escapes decoded (and '+' as a blank in the query, as forms send it); none for a
// broken escape.
std::optional<std::string> Decoded(std::string_view text, bool query) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // An escape cut off by the end of the text counts as broken, like one with a wrong
            // digit: "%4" has no low digit and gives -1. "%41" gives 4 * 16 + 1 = 65, the letter
            // A.
            const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high * 16 + low));
            // Skips the two digits; the loop's own step passes the percent sign. Decoded bytes are
            // not looked at again, so "%2541" becomes "%41" and stays so.
            i += 2;
        } else {
            out.push_back(query && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// The headers one by one: their number, control bytes in a value (a folded line among them),
// and the framing headers counted.
std::optional<THttpRefusal> CheckFields(const http::request_header<>& head) {
    std::size_t count = 0;
    std::size_t lengths = 0;
    std::size_t codings = 0;
    std::size_t hosts = 0;
    for (const auto& field : head) {
        // Counted before the field is looked at, so exactly kMaxRequestHeaders fields pass and the
        // next one is refused.
        if (++count > kMaxRequestHeaders) {
            return Refuse(431, "too_large", "too many request headers");
        }
        for (const char c : View(field.value())) {
            if (IsControl(c) && c != '\t') {
                return Refuse(400, "bad_request", "a control byte in a request header");
            }
        }
        lengths += field.name() == http::field::content_length;
        codings += field.name() == http::field::transfer_encoding;
        hosts += field.name() == http::field::host;
    }
    // Refused even when the values agree, so that the length of the body never depends on which
    // header is read.
    if (lengths > 1) {
        return Refuse(400, "bad_request", "more than one Content-Length");
    }
    if (lengths == 1) {
        const std::string_view length = Trim(View(head[http::field::content_length]));
        // Digits only: "+5", "-1" and "5, 5" are refused, and so is an empty value.
        if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos) {
            return Refuse(400, "bad_request", "a Content-Length that is not a number");
        }
    }
    // With both present, two readers of the same bytes could disagree on where the body ends and
    // the next request starts.
    if (codings > 0 && lengths > 0) {
        return Refuse(400, "bad_request", "both Transfer-Encoding and Content-Length");
    }
    // The whole value must be "chunked", in whatever case: "gzip, chunked" or a second
    // Transfer-Encoding header gets the 501.
    if (codings > 1 ||
        (codings == 1 &&
         !SameLetters(Trim(View(head[http::field::transfer_encoding])), "chunked"))) {
        return Refuse(501, "unsupported", "only the chunked transfer coding is supported");
    }
    // Beast gives HTTP/1.1 as 11. An HTTP/1.0 request may leave Host out, but two Host headers are
    // refused in either version.
    if (hosts > 1 || (hosts == 0 && head.version() >= 11)) {
        return Refuse(400, "bad_request", "an HTTP/1.1 request needs one Host header");
    }
    return std::nullopt;
}

// The target's path: origin-form as it is, absolute-form ("http://host/path") as its path.
std::optional<std::string_view> PathPart(std::string_view target) {
    if (!target.empty() && target.front() == '/') {
        return target;
    }
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() > scheme.size() && SameLetters(target.substr(0, scheme.size()), scheme)) {
            const std::string_view rest = target.substr(scheme.size());
            const std::size_t slash = rest.find_first_of("/?");
            if (slash == std::string_view::npos) {
                return std::string_view("/");
            }
            return rest[slash] == '/' ? rest.substr(slash) : std::string_view();
        }
    }
    return std::nullopt;
}

std::optional<THttpRefusal> ReadQuery(std::string_view query, TRequestTarget& target) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // The rest is cut off before the item is examined, so the loop advances also when an empty
        // item, as in "a=1&&b=2", is skipped. Empty items do not count towards the limit.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty()) {
            continue;
        }
        if (target.Arguments.size() >= kMaxArguments) {
            return Refuse(414, "too_large", "too many query parameters");
        }
        const std::size_t equals = item.find('=');
        // Split first and decoded after, so an escaped "&" or "=" stays part of its text. Only the
        // first "=" separates: "a=b=c" is key "a" with value "b=c", and a bare "a" has an empty
        // value.
        auto key = Decoded(item.substr(0, equals), true);
        auto value = Decoded(equals == std::string_view::npos ? "" : item.substr(equals + 1), true);
        if (!key || !value) {
            return Refuse(400, "bad_request", "a broken percent-escape in the query");
        }
        // Repeated keys are all kept, in the order they came.
        target.Arguments.emplace_back(std::move(*key), std::move(*value));
    }
    return std::nullopt;
}

std::optional<THttpRefusal> ReadTarget(std::string_view raw, TRequestTarget& target) {
    // Measured on the raw bytes, before any decoding work; an escape counts as three.
    if (raw.size() > kMaxTargetBytes) {
        return Refuse(414, "too_large", "request target too long");
    }
    const std::optional<std::string_view> whole = PathPart(raw);
    if (!whole || whole->empty()) {
        return Refuse(400, "bad_request", "a request target that is no path");
    }
    // The query is split off while the target is still encoded, so "%3F" ends up as a question
    // mark within the path.
    const std::size_t question = whole->find('?');
    std::optional<std::string> path = Decoded(whole->substr(0, question), false);
    if (!path) {
        return Refuse(400, "bad_request", "a broken percent-escape in the path");
    }
    // Checked after decoding, so that a control byte written as an escape, such as "%0A", is
    // caught too.
    for (const char c : *path) {
        if (IsControl(c)) {
            return Refuse(400, "bad_request", "a control byte in the path");
        }
    }
    // The path is stored before the query is read: after a refusal the target may be partly filled
    // and is not to be used.
    target.Path = std::move(*path);
    return question == std::string_view::npos ? std::nullopt
                                              : ReadQuery(whole->substr(question + 1), target);
}

}  // namespace

std::optional<THttpRefusal> CheckRequestHead(const http::request_header<>& head,
                                             TRequestTarget& target) {
    if (std::optional<THttpRefusal> refusal = CheckFields(head)) {
        return refusal;
    }
    return ReadTarget(View(head.target()), target);
}

bool FoldsALine(std::string_view head) {
    // Only the text before the first blank line is searched, so a body that starts with a blank is
    // not taken for a folded header. Without a blank line, the whole text is searched.
    const std::size_t end = head.find("\r\n\r\n");
    const std::string_view lines = head.substr(0, end);
    return lines.find("\n ") != std::string_view::npos ||
           lines.find("\n\t") != std::string_view::npos;
}

THttpRefusal RefusalOfParseError(const boost::beast::error_code& error, bool lineWhole) {
    // Both errors say only that the head outgrew its room; lineWhole tells whether the target or
    // the headers filled it.
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        // The request line not yet whole: its target is what is too long.
        if (!lineWhole) {
            return Refuse(414, "too_large", "request target too long");
        }
        return Refuse(431, "too_large", "request headers too large");
    }
    if (error == http::error::body_limit) {
        return Refuse(413, "too_large", "request body too large");
    }
    if (error == http::error::bad_transfer_encoding) {
        return Refuse(400, "bad_request", "a Transfer-Encoding that cannot be read");
    }
    if (error == http::error::bad_content_length) {
        return Refuse(400, "bad_request", "a bad or ambiguous Content-Length");
    }
    if (error == http::error::bad_field) {
        return Refuse(400, "bad_request", "a malformed header name (a blank before its colon?)");
    }
    if (error == http::error::bad_value) {
        return Refuse(400, "bad_request", "a control byte in a request header");
    }
    if (error == http::error::bad_target) {
        return Refuse(400, "bad_request", "a malformed request target");
    }
    if (error == http::error::bad_version) {
        return Refuse(400, "bad_request", "not an HTTP/1.x request");
    }
    // Whatever has no line of its own above is still a 400, with the parser's message to tell the
    // cases apart.
    return Refuse(400, "bad_request", "malformed request: " + error.message());
}

bool AcceptsIn(std::optional<std::string_view> list, std::string_view wanted) {
    if (!list) {
        return false;
    }
    std::string_view rest = *list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view name = Trim(item.substr(0, semicolon));
        // The name is compared whole, so "gzip" is not found in "x-gzip". The first item with the
        // wanted name decides, and later ones are not read.
        if (name != wanted) {
            continue;
        }
        if (semicolon == std::string_view::npos) {
            return true;
        }
        const std::string_view parameters = Trim(item.substr(semicolon + 1));
        if (parameters.rfind("q=", 0) != 0) {
            return true;
        }
        // The copy gives strtod the terminating null that a view lacks. "q=0.5" gives 0.5 and
        // accepts; "q=0" or "q=0.000" gives 0 and declines, as does a weight that is no number.
        return std::strtod(std::string(parameters.substr(2)).c_str(), nullptr) > 0;
    }
    return false;
}
