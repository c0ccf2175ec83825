#include <iconv.h>

#include <cerrno>
#include <memory>
#include <type_traits>

#include "TextCodec.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct TIconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using TIconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, TIconvCloser>;

}  // namespace

std::string EightBitToUtf8(std::string_view bytes) {
    TIconv cd(iconv_open("UTF-8", "CP1251"));
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        cd.release();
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
    std::string out;
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; it does not write there
    std::size_t inLeft = bytes.size();
    char chunk[256];
    while (inLeft > 0) {
        char* outPtr = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t result = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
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
