// SPDX-License-Identifier: MIT
#include "games/RuleBytes.h"

#include <cstdint>

#include "text/TextCodec.h"

bool IsUtf8Text(std::string_view bytes) {
    return IsValidUtf8(bytes);
}

std::string HexText(std::string_view bytes) {
    std::string text;
    AppendHexText(text, bytes);
    return text;
}

void AppendHexText(std::string& out, std::string_view bytes) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    out.reserve(out.size() + 2 * bytes.size());
    for (const char byte : bytes) {
        // Made unsigned first, since a plain char may be signed and a byte such as FF would then
        // shift to a negative index. AF gives 10 and 15, so "af".
        const auto value = static_cast<std::uint8_t>(byte);
        out.push_back(kDigits[value >> 4]);
        out.push_back(kDigits[value & 0x0F]);
    }
}
