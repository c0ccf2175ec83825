// SPDX-License-Identifier: MIT
// Reply text on Windows systems whose code page is not the test session's 1251: built twice, once
// with a manifest that makes UTF-8 (65001) the program's ANSI code page, as the system option of
// current Windows does, and once for a Japanese system (932, a double-byte code page), which the
// session gives the run through its locale. OSTREVAN_SYSTEM_CODE_PAGE says which.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "text/TextCodec.h"

namespace {

TEST(SystemCodePage, IsTheOneThisRunIsFor) {
    ASSERT_EQ(::GetACP(), static_cast<UINT>(OSTREVAN_SYSTEM_CODE_PAGE));
}

struct TTextCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

#if OSTREVAN_SYSTEM_CODE_PAGE == 65001

// The system's code page is UTF-8 and cannot read bytes that are not: they are read as
// Windows-1251, as on other systems, and not turned into U+FFFD.
TEST(SystemCodePage, TextThatIsNotUtf8IsReadAs1251) {
    const TTextCase cases[] = {
        {"cp1251_cyrillic", "\xD1\xE5\xF0\xE2\xE5\xF0", "Сервер"},
        {"cp1251_yo_and_quotes", "\xA8\xEB\xEA\xE0 \xAB\xBB", "Ёлка «»"},
        {"cp1251_undefined_byte", "a\x98z", "a\xEF\xBF\xBDz"},
        {"ascii", "de_dust2", "de_dust2"},
    };
    for (const TTextCase& c : cases) {
        EXPECT_EQ(EightBitToUtf8(c.bytes), c.shown) << c.name;
    }
}

TEST(SystemCodePage, FieldsShowUtf8AsItIsAnd1251AsCyrillic) {
    EXPECT_EQ(FieldToDisplay("Сервер"), "Сервер");
    EXPECT_EQ(FieldToDisplay("\xD1\xE5\xF0\xE2\xE5\xF0"), "Сервер");
}

#elif OSTREVAN_SYSTEM_CODE_PAGE == 932

// Shift-JIS, read a character at a time: a bad byte costs one U+FFFD, not the field.
TEST(SystemCodePage, DoubleByteTextIsReadACharacterAtATime) {
    const TTextCase cases[] = {
        {"two_double_byte_characters", "\x93\xFA\x96\x7B", "日本"},
        {"single_byte_katakana", "\xB1\xB2", "ｱｲ"},
        {"ascii_between",
         "a\x93\xFA"
         "b",
         "a日b"},
        {"lead_byte_at_the_end", "a\x93", "a\xEF\xBF\xBD"},
        {"lead_byte_before_a_bad_trail_byte",
         "\x81\x7F"
         "z",
         "\xEF\xBF\xBD\x7Fz"},
    };
    for (const TTextCase& c : cases) {
        EXPECT_EQ(EightBitToUtf8(c.bytes), c.shown) << c.name;
    }
}

#endif

}  // namespace
