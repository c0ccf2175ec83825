// SPDX-License-Identifier: MIT
// 8-bit text on Windows is the machine's ANSI code page (GetACP): 1251 on a Russian system,
// 1252 on a Western one, a double-byte code page in East Asia. With UTF-8 as the system's code
// page (65001, an option of current Windows), text that is not valid UTF-8 has no code page of
// its own to be read in: it is read as Windows-1251, as on other systems.

#include <windows.h>

#include "text/TextCodec.h"
#include "text/WideText.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr UINT kCyrillicCodePage = 1251;

// Windows maps the bytes a code page leaves undefined (0x98 in 1251) to the C1 control of the
// same number, or to "?"; neither is text that a server meant.
bool IsUndefined(unsigned char byte, wchar_t decoded) {
    return byte >= 0x80 && ((decoded >= 0x80 && decoded <= 0x9F) || decoded == L'?');
}

// A code page of one byte a character: one call, then the undefined bytes marked.
std::wstring DecodeSingleByte(UINT codePage, std::string_view bytes) {
    std::wstring wide(bytes.size(), L'\0');
    const int count =
        ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                              wide.data(), static_cast<int>(wide.size()));
    if (count != static_cast<int>(bytes.size())) {
        return std::wstring(bytes.size(), kReplacement);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (IsUndefined(static_cast<unsigned char>(bytes[i]), wide[i])) {
            wide[i] = kReplacement;
        }
    }
    return wide;
}

// A double-byte code page: one character at a time, so that a bad byte costs one U+FFFD and not
// the field, and a lead byte at the end stands alone.
std::wstring DecodeDoubleByte(UINT codePage, std::string_view bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const int length = ::IsDBCSLeadByteEx(codePage, lead) && i + 1 < bytes.size() ? 2 : 1;
        wchar_t decoded[2];
        const int count = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data() + i,
                                                length, decoded, 2);
        if (count <= 0 || (count == 1 && IsUndefined(lead, decoded[0]))) {
            wide.push_back(kReplacement);
            ++i;
            continue;
        }
        wide.append(decoded, static_cast<std::size_t>(count));
        i += static_cast<std::size_t>(length);
    }
    return wide;
}

}  // namespace

std::string EightBitToUtf8(std::string_view bytes) {
    const UINT system = ::GetACP();
    const UINT codePage = system == CP_UTF8 ? kCyrillicCodePage : system;
    CPINFO info{};
    const bool singleByte = ::GetCPInfo(codePage, &info) && info.MaxCharSize == 1;
    return WideToUtf8(singleByte ? DecodeSingleByte(codePage, bytes)
                                 : DecodeDoubleByte(codePage, bytes));
}
