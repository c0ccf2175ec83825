// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Text between UTF-16, as Windows' wide functions take it, and the 8-bit encodings (Windows only).
// A code page is a Windows code page number (CP_UTF8, CP_ACP, 1251), so that this header needs no
// <windows.h>.

std::wstring MultiByteToWide(unsigned int codePage, std::string_view text);
// A character the code page lacks becomes "?".
std::string WideToMultiByte(unsigned int codePage, std::wstring_view text);

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
