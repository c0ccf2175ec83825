// SPDX-License-Identifier: MIT
#include "http/DeflatedText.h"

#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t kBlock = 64 * 1024;
// Raw deflate: no zlib or gzip wrapper of its own, so that its blocks can go inside another's.
constexpr int kRawWindowBits = -15;

void StartDeflate(z_stream& zlib, int level) {
    if (deflateInit2(&zlib, level, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot start deflate");
    }
}

// Deflates `text` into `out` with `flush`, every byte of output taken.
void DeflateInto(z_stream& zlib, std::string_view text, int flush, std::string& out) {
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zlib.avail_in = static_cast<uInt>(text.size());
    char block[kBlock];
    int result = Z_OK;
    do {
        zlib.next_out = reinterpret_cast<Bytef*>(block);
        zlib.avail_out = sizeof block;
        result = deflate(&zlib, flush);
        out.append(block, sizeof block - zlib.avail_out);
    } while (zlib.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
}

// zlib reads a null buffer as a request for the initial value: an empty text leaves `crc` as it is.
std::uint32_t CrcOf(std::uint32_t crc, std::string_view text) {
    if (text.empty()) {
        return crc;
    }
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

void AppendLittleEndian(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::shared_ptr<const TDeflatedText> TDeflatedText::Of(
    const std::function<bool(std::string&)>& next) {
    auto text = std::make_shared<TDeflatedText>();
    z_stream zlib{};
    // The fastest level: a batch of ten thousand servers is deflated in some 30 ms rather than
    // 100, for a tenth more bytes.
    StartDeflate(zlib, Z_BEST_SPEED);
    std::string piece;
    try {
        for (bool more = true; more;) {
            piece.clear();
            while (piece.size() < kBlock && (more = next(piece))) {
            }
            text->crc_ = CrcOf(text->crc_, piece);
            text->size_ += piece.size();
            DeflateInto(zlib, piece, more ? Z_NO_FLUSH : Z_SYNC_FLUSH, text->bytes_);
        }
    } catch (...) {
        deflateEnd(&zlib);
        throw;
    }
    deflateEnd(&zlib);
    text->bytes_.shrink_to_fit();
    return text;
}

TInflater::TInflater(std::shared_ptr<const TDeflatedText> text) : text_(std::move(text)) {
    if (inflateInit2(&zlib_, kRawWindowBits) != Z_OK) {
        throw std::runtime_error("cannot start inflate");
    }
    zlib_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text_->Bytes().data()));
    zlib_.avail_in = static_cast<uInt>(text_->Bytes().size());
}

TInflater::~TInflater() {
    inflateEnd(&zlib_);
}

bool TInflater::Next(std::string& out) {
    if (done_) {
        return false;
    }
    char block[kBlock];
    zlib_.next_out = reinterpret_cast<Bytef*>(block);
    zlib_.avail_out = sizeof block;
    const int result = inflate(&zlib_, Z_SYNC_FLUSH);
    const std::size_t got = sizeof block - zlib_.avail_out;
    out.append(block, got);
    // The bytes end with no final block: the text is out when the input is used up and a call
    // gives no more.
    done_ = (result != Z_OK && result != Z_BUF_ERROR) || (zlib_.avail_in == 0 && got == 0);
    if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) {
        throw std::runtime_error("deflated text is damaged");
    }
    return got > 0 || !done_;
}

TGzipWriter::TGzipWriter(std::string& out) : out_(out) {
    StartDeflate(zlib_, Z_DEFAULT_COMPRESSION);
    // ID1 ID2, deflate, no flags, no time, no extra flags, Unix.
    out_.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
}

TGzipWriter::~TGzipWriter() {
    deflateEnd(&zlib_);
}

void TGzipWriter::Plain(std::string_view text) {
    if (!text.empty()) {
        Deflate(text, Z_NO_FLUSH);
    }
}

void TGzipWriter::BeginSplice(const TDeflatedText& text) {
    // The plain text so far ends on a byte, with no final block, where the spliced blocks go.
    Deflate({}, Z_SYNC_FLUSH);
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, text.Crc(), static_cast<z_off_t>(text.Size())));
    size_ += text.Size();
}

void TGzipWriter::EndSplice() {
    // What follows must not refer back past the spliced text into the plain text before it,
    // which the reader of the stream no longer has right behind it.
    deflateReset(&zlib_);
}

void TGzipWriter::Finish() {
    Deflate({}, Z_FINISH);
    AppendLittleEndian(out_, crc_);
    AppendLittleEndian(out_, static_cast<std::uint32_t>(size_ & 0xFFFFFFFFu));
}

void TGzipWriter::Deflate(std::string_view text, int flush) {
    crc_ = CrcOf(crc_, text);
    size_ += text.size();
    DeflateInto(zlib_, text, flush, out_);
}
