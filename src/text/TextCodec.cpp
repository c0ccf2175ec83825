// SPDX-License-Identifier: MIT
#include "text/TextCodec.h"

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
    // What is appended is valid UTF-8 now, so C2 and E2 below can only be lead bytes. The C0
    // controls, DEL and the C1 controls (U+0080 to U+009F: NEL ends a line in a text widget, CSI
    // starts a terminal's escape sequence), and the line and paragraph separators (U+2028,
    // U+2029) each become one space. Compacted in place.
    const std::size_t size = out.size();
    std::size_t write = start;
    std::size_t read = start;
    while (read < size) {
        const auto lead = static_cast<std::uint8_t>(out[read]);
        std::size_t breakLength = 0;
        if (lead < 0x20 || lead == 0x7F) {
            breakLength = 1;
        } else if (lead == 0xC2 && size - read >= 2 &&
                   static_cast<std::uint8_t>(out[read + 1]) <= 0x9F) {
            breakLength = 2;
        } else if (lead == 0xE2 && size - read >= 3 &&
                   static_cast<std::uint8_t>(out[read + 1]) == 0x80 &&
                   (static_cast<std::uint8_t>(out[read + 2]) | 1) == 0xA9) {  // A8 or A9
            breakLength = 3;
        }
        if (breakLength > 0) {
            out[write++] = ' ';
            read += breakLength;
        } else {
            out[write++] = out[read++];
        }
    }
    out.resize(write);
}
