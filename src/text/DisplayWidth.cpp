// SPDX-License-Identifier: MIT
#include "text/DisplayWidth.h"

#include <unistr.h>
#include <uniwidth.h>

#include <algorithm>
#include <cstdint>

namespace {

// Widths as in a UTF-8 terminal: the characters of ambiguous width (Cyrillic, "…") take one
// column, as they do outside a CJK locale.
constexpr const char* kEncoding = "UTF-8";

const std::uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Printable ASCII is one column a byte: most cells need no look-up at all.
bool IsPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
    if (IsPlainAscii(utf8)) {
        return utf8.size();
    }
    // Controls count as none here (uc_width's -1); what the table shows holds none.
    const int width = u8_width(Bytes(utf8), utf8.size(), kEncoding);
    return width > 0 ? static_cast<std::size_t>(width) : 0;
}

TWidthCut CutToWidth(std::string_view utf8, std::size_t width) {
    TWidthCut cut;
    std::size_t at = 0;
    while (at < utf8.size()) {
        ucs4_t character = 0;
        // A byte that starts no valid character is one U+FFFD, one column wide.
        const int length = u8_mbtouc(&character, Bytes(utf8) + at, utf8.size() - at);
        const int columns = std::max(uc_width(character, kEncoding), 0);
        if (cut.Width + static_cast<std::size_t>(columns) > width) {
            break;
        }
        at += static_cast<std::size_t>(length);
        cut.Width += static_cast<std::size_t>(columns);
        cut.Bytes = at;
    }
    return cut;
}
