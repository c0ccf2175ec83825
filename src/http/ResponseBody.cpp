// SPDX-License-Identifier: MIT
#include "http/ResponseBody.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Produces an answer's body step by step, so that a caller can drain it through a buffer of its
// own. Read hands out what waits in out_ and calls Produce for more, which moves part_ through
// body, servers, trailer and end, never back. Text passes through Emit, which gives it to the gzip
// writer or appends it to out_ as it is. A body can be read once only, as each part is let go
// after its use.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

TResponseBody::TResponseBody(THttpReply reply, bool gzip)
    : body_(std::move(reply.Body)),
      stream_(std::move(reply.Stream)),
      deflated_(std::move(reply.Deflated)),
      trailer_(std::move(reply.Trailer)) {
    if (gzip) {
        gzip_.emplace(out_);
    } else if (deflated_) {
        inflater_.emplace(deflated_);
    }
}

std::size_t TResponseBody::Read(char* buffer, std::size_t max) {
    // An empty part adds nothing to out_, so this goes round until `max` bytes wait or the end is
    // reached; a count below `max` thus means the end.
    while (out_.size() - sent_ < max && part_ != TPart::End) {
        if (sent_ > 0) {
            out_.erase(0, sent_);
            sent_ = 0;
        }
        Produce();
    }
    const std::size_t count = std::min(max, out_.size() - sent_);
    std::memcpy(buffer, out_.data() + sent_, count);
    sent_ += count;
    return count;
}

std::string TResponseBody::All() {
    std::string all;
    char block[kBlock];
    for (std::size_t got; (got = Read(block, sizeof block)) > 0;) {
        all.append(block, got);
    }
    return all;
}

void TResponseBody::Produce() {
    switch (part_) {
        case TPart::Body:
            Emit(body_);
            body_ = {};
            part_ = TPart::Servers;
            return;
        case TPart::Servers:
            // A stream wins over a deflated text; inflater_ exists only when the answer is plain.
            if (stream_ || inflater_) {
                // Pieces gathered into a block, so that each costs one deflate call.
                piece_.clear();
                bool more = true;
                while (piece_.size() < kBlock &&
                       (more = stream_ ? stream_->Next(piece_) : inflater_->Next(piece_))) {
                }
                Emit(piece_);
                if (more) {
                    return;
                }
            } else if (deflated_ && gzip_) {
                // The kept bytes as they are, a block at a time.
                if (!spliceBegun_) {
                    gzip_->BeginSplice(*deflated_);
                    spliceBegun_ = true;
                }
                const std::string& bytes = deflated_->Bytes();
                // With 150000 kept bytes, three calls append 65536, 65536 and 18928.
                const std::size_t count = std::min(kBlock, bytes.size() - spliced_);
                out_.append(bytes, spliced_, count);
                spliced_ += count;
                if (spliced_ < bytes.size()) {
                    return;
                }
                gzip_->EndSplice();
            }
            stream_.reset();
            inflater_.reset();
            deflated_.reset();
            part_ = TPart::Trailer;
            return;
        case TPart::Trailer:
            Emit(trailer_);
            trailer_ = {};
            if (gzip_) {
                // Only after the trailer, the last text to be compressed, and before End, where
                // Read stops calling Produce.
                gzip_->Finish();
            }
            part_ = TPart::End;
            return;
        case TPart::End:
            return;
    }
}

void TResponseBody::Emit(std::string_view text) {
    if (gzip_) {
        gzip_->Plain(text);
    } else {
        out_ += text;
    }
}
