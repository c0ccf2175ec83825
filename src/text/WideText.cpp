// SPDX-License-Identifier: MIT
#include "text/WideText.h"

#include <windows.h>

// Each conversion asks for the length first, then converts into a buffer of that length.

std::wstring MultiByteToWide(unsigned int codePage, std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), size);
    }
    return wide;
}

std::string WideToMultiByte(unsigned int codePage, std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), size, nullptr,
                              nullptr);
    }
    return bytes;
}

std::wstring Utf8ToWide(std::string_view text) {
    return MultiByteToWide(CP_UTF8, text);
}

std::string WideToUtf8(std::wstring_view text) {
    return WideToMultiByte(CP_UTF8, text);
}
