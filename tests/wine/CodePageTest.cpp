// SPDX-License-Identifier: MIT
// The ANSI code page on the Windows side: the boxes' texts going to the socket, reply fields and
// the window's own texts. The test session runs wine as a Russian system (code page 1251).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "text/TextCodec.h"
#include "window/win32/WinText.h"

namespace {

TEST(CodePage, TheTestSystemIsRussian) {
    ASSERT_EQ(::GetACP(), 1251u) << "the tables below assume Windows-1251";
}

TEST(CodePage, EveryCyrillicLetterOf1251) {
    std::string bytes;
    std::string utf8;
    for (int i = 0; i < 32; ++i) {
        bytes.push_back(static_cast<char>(0xC0 + i));  // А..Я
        utf8 += WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x0410 + i)));
    }
    for (int i = 0; i < 32; ++i) {
        bytes.push_back(static_cast<char>(0xE0 + i));  // а..я
        utf8 += WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x0430 + i)));
    }
    EXPECT_EQ(EightBitToUtf8(bytes), utf8);
}

TEST(CodePage, BoxTextsBecomeAnsiBytes) {
    struct {
        const char* name;
        std::wstring typed;
        std::string bytes;
    } const cases[] = {
        {"ascii", L"127.0.0.1", "127.0.0.1"},
        {"cyrillic", L"сервер.рф", "\xF1\xE5\xF0\xE2\xE5\xF0.\xF0\xF4"},
        {"outside_the_code_page", L"\x4E2D:1", "?:1"},
        {"empty", L"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToAnsi(c.typed), c.bytes) << c.name;
    }
}

TEST(CodePage, WindowTextRoundTripsThroughUtf8) {
    const std::wstring text = L"Сервер недоступен!!! \xD83C\xDFAE";  // with a surrogate pair
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(WideToUtf8(L"Инфо"), "Инфо");
}

}  // namespace
