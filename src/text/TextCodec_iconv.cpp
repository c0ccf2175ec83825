// SPDX-License-Identifier: MIT
#include <iconv.h>

#include <cerrno>

#include "text/TextCodec.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening a converter costs more than decoding a whole reply, so each thread opens its own once.
class TConverter {
public:
    TConverter() : cd_(iconv_open("UTF-8", "CP1251")) {}
    ~TConverter() {
        if (cd_ != kNoConverter) {
            iconv_close(cd_);
        }
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::string EightBitToUtf8(std::string_view bytes) {
    thread_local const TConverter converter;
    const iconv_t cd = converter.Get();
    if (cd == kNoConverter) {
        // No converter on this system: keep ASCII, mark the rest as unreadable.
        std::string out;
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else {
                out.append(kReplacement);
            }
        }
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start for every text
    std::string out;
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; it does not write there
    std::size_t inLeft = bytes.size();
    char chunk[256];
    while (inLeft > 0) {
        char* outPtr = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, static_cast<std::size_t>(outPtr - chunk));
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the code page does not define (0x98 in 1251): show it as U+FFFD, go on.
            out.append(kReplacement);
            ++in;
            --inLeft;
        }
    }
    return out;
}
