// SPDX-License-Identifier: MIT
#include "check/CheckText.h"

namespace {

// Cuts text to byte limits without splitting a valid UTF-8 character; echoed arguments and an
// overlong status line share one cut, while the lines after it are kept or dropped whole.
constexpr std::string_view kEllipsis = "…";

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string ShortenedText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    const bool marked = maxBytes >= kEllipsis.size();
    // The text is longer than maxBytes here, so text[cut] exists; a limit of 10 starts the cut at
    // 7.
    std::size_t cut = marked ? maxBytes - kEllipsis.size() : maxBytes;
    // Back to the first byte of the character that would be split.
    while (cut > 0 && IsContinuationByte(text[cut])) {
        --cut;
    }
    std::string out(text.substr(0, cut));
    if (marked) {
        out += kEllipsis;
    }
    return out;
}

std::string EchoedText(std::string_view text) {
    return ShortenedText(text, kEchoedBytes);
}

std::string FittedOutput(std::string_view statusLine, std::string_view more) {
    std::string out;
    if (statusLine.size() > kCheckOutputBytes) {
        std::string_view line = statusLine;
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
        }
        // One byte is held back for the newline, so a cut line still ends in one.
        out = ShortenedText(line, kCheckOutputBytes - 1) + "\n";
    } else {
        out = statusLine;
    }
    while (!more.empty()) {
        const std::size_t end = more.find('\n');
        const std::size_t length = end == std::string_view::npos ? more.size() : end + 1;
        // Stops at the first line that does not fit, even if a later one would, so the trace has
        // no gaps.
        if (out.size() + length > kCheckOutputBytes) {
            break;
        }
        out += more.substr(0, length);
        more.remove_prefix(length);
    }
    return out;
}
