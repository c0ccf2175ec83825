/*
 * Makes displayable UTF-8 out of bytes whose encoding is not known: input that passes the strict
 * UTF-8 check is kept as it is, and anything else goes through EightBitToUtf8 as a whole, so one
 * bad byte changes how the entire field is read. Control bytes then become spaces.
 */
#include "TextCodec.h"

#include <cstdint>

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t low = 0x80;  // allowed range of the second byte
        std::uint32_t high = 0xBF;
        // C0 and C1 could only start overlong forms of ASCII, so they are refused below, as are
        // stray continuation bytes and F5 to FF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;  // overlong
            } else if (lead == 0xED) {
                high = 0x9F;  // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;  // overlong
            } else if (lead == 0xF4) {
                high = 0x8F;  // past U+10FFFF
            }
        } else {
            return false;
        }
        // Keeps bytes[i + k] in range; i is below the size here, so the subtraction cannot wrap.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            const bool inRange =
                k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!inRange) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string FieldToDisplay(std::string_view bytes) {
    std::string text;
    AppendFieldToDisplay(text, bytes);
    return text;
}

void AppendFieldToDisplay(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    if (IsValidUtf8(bytes)) {
        out.append(bytes);
    } else {
        out.append(EightBitToUtf8(bytes));
    }
    // Starts at the appended part, leaving the caller's earlier text alone. Multi-byte UTF-8 has
    // no byte below 0x80, so no character gets broken.
    for (std::size_t i = start; i < out.size(); ++i) {
        if (static_cast<std::uint8_t>(out[i]) < 0x20) {
            out[i] = ' ';
        }
    }
}
