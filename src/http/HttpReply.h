// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "http/DeflatedText.h"

// A body written a piece at a time, so that a long one (ten thousand servers' metrics) is never
// held whole.
class THttpStream {
public:
    virtual ~THttpStream() = default;
    // Appends the next piece to `out`; false once everything is written.
    virtual bool Next(std::string& out) = 0;
};

// An answer as a handler gives it: a status, a content type and a body.
struct THttpReply {
    unsigned Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    // After the body: the rest, written as it is read, or the same kept deflated between
    // answers; then the trailer (OpenMetrics' `# EOF`).
    std::shared_ptr<THttpStream> Stream;
    std::shared_ptr<const TDeflatedText> Deflated;
    std::string Trailer;
};

// A one-line plain text answer (a refusal, a page's error).
inline THttpReply PlainReply(unsigned status, std::string line) {
    THttpReply reply;
    reply.Status = status;
    reply.Body = std::move(line) + "\n";
    return reply;
}
