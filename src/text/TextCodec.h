// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Text of a server's reply as the report shows it (UTF-8).

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// 8-bit text of the platform's legacy code page to UTF-8: Windows-1251 on POSIX systems
// (TextCodec_iconv.cpp), the ANSI code page on Windows. A byte the code page leaves undefined
// becomes U+FFFD.
std::string EightBitToUtf8(std::string_view bytes);

// One field of a reply for display: valid UTF-8 stays as it is (current servers), anything else is
// read in the 8-bit code page (older Russian servers send Windows-1251). Control characters, and
// U+0085, U+2028 and U+2029, are shown as spaces, so a stray line break cannot split a report line.
std::string FieldToDisplay(std::string_view bytes);
// The same, appended to `out` (one allocation for a whole report line).
void AppendFieldToDisplay(std::string& out, std::string_view bytes);
