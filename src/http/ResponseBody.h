// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http/DeflatedText.h"
#include "http/HttpReply.h"

// An answer's body as the connection writes it, a block at a time: the reply's first text, its
// servers' text (a stream of pieces, or a text kept deflated), the trailer; in gzip when the
// client accepts it. Ten thousand servers' text is never held whole, plain or compressed, and a
// text kept deflated goes into a gzip answer as it is.
class TResponseBody {
public:
    TResponseBody(THttpReply reply, bool gzip);
    TResponseBody(const TResponseBody&) = delete;  // its gzip writer writes into its own buffer
    TResponseBody& operator=(const TResponseBody&) = delete;

    // Up to `max` bytes into `buffer`; 0 at the end.
    std::size_t Read(char* buffer, std::size_t max);
    // The whole body at once (small answers, HEAD answers' length).
    std::string All();

private:
    enum class TPart { Body, Servers, Trailer, End };
    // Adds the next part of the body to out_.
    void Produce();
    void Emit(std::string_view text);

    std::string body_;
    std::shared_ptr<THttpStream> stream_;
    std::shared_ptr<const TDeflatedText> deflated_;
    std::string trailer_;
    TPart part_ = TPart::Body;
    std::string out_;
    std::size_t sent_ = 0;
    std::string piece_;
    std::optional<TGzipWriter> gzip_;
    std::optional<TInflater> inflater_;
    std::size_t spliced_ = 0;  // of deflated_'s bytes, in gzip
    bool spliceBegun_ = false;
};
