// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <zlib.h>

// A text kept deflated between scrapes: ten thousand servers' metrics are some 6 MB of text and
// 0.4 MB deflated. Raw deflate blocks ended by a sync flush and no final block, with the text's
// CRC-32 and length: an answer in gzip takes the bytes as they are into its own stream
// (TGzipWriter::Splice), any other reads them inflated (TInflater).
class TDeflatedText {
public:
    // Everything `next` appends to its argument, until it returns false.
    static std::shared_ptr<const TDeflatedText> Of(const std::function<bool(std::string&)>& next);

    const std::string& Bytes() const { return bytes_; }
    std::uint32_t Crc() const { return crc_; }
    std::uint64_t Size() const { return size_; }

private:
    std::string bytes_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

// The text of a TDeflatedText again, a block at a time.
class TInflater {
public:
    explicit TInflater(std::shared_ptr<const TDeflatedText> text);
    ~TInflater();
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // Appends the next block of text to `out`; false once it is all out.
    bool Next(std::string& out);

private:
    std::shared_ptr<const TDeflatedText> text_;
    z_stream zlib_{};
    bool done_ = false;
};

// One gzip stream written in parts: plain text deflated as it comes, deflated texts spliced in as
// they are. Each call appends what it has to `out`.
class TGzipWriter {
public:
    explicit TGzipWriter(std::string& out);
    ~TGzipWriter();
    TGzipWriter(const TGzipWriter&) = delete;
    TGzipWriter& operator=(const TGzipWriter&) = delete;

    void Plain(std::string_view text);
    // Ends the plain text so far where `text`'s bytes may follow, which the caller appends to
    // the output itself (a block at a time, say), then calls EndSplice().
    void BeginSplice(const TDeflatedText& text);
    void EndSplice();
    void Finish();

private:
    void Deflate(std::string_view text, int flush);

    std::string& out_;
    z_stream zlib_{};
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};
