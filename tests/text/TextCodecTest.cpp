// SPDX-License-Identifier: MIT
// A reply's text as the report shows it: UTF-8 kept, Windows-1251 converted, line breaks of
// every kind shown as spaces.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/TextCodec.h"

namespace {

struct TTextCase {
    const char* Name;
    std::string Bytes;
    std::string Shown;
};

void PrintTo(const TTextCase& row, std::ostream* out) {
    *out << row.Name;
}

class DisplayTextTest : public testing::TestWithParam<TTextCase> {};

TEST_P(DisplayTextTest, IsShownAsUtf8) {
    EXPECT_EQ(FieldToDisplay(GetParam().Bytes), GetParam().Shown);
}

// Appending touches nothing that was in the line before.
TEST_P(DisplayTextTest, AppendsAfterWhatIsThere) {
    std::string line = "\r\n\xE2\x80\xA8:";
    AppendFieldToDisplay(line, GetParam().Bytes);
    EXPECT_EQ(line, "\r\n\xE2\x80\xA8:" + GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTextTest,
    testing::Values(
        TTextCase{"empty", "", ""}, TTextCase{"ascii", "de_dust2", "de_dust2"},
        TTextCase{"utf8_cyrillic", "Сервер", "Сервер"},
        TTextCase{"cp1251_cyrillic", "\xD1\xE5\xF0\xE2\xE5\xF0", "Сервер"},
        TTextCase{"cp1251_yo_and_quotes", "\xA8\xEB\xEA\xE0 \xAB\xBB", "Ёлка «»"},
        TTextCase{"cp1251_undefined_byte", "a\x98z", "a\xEF\xBF\xBDz"},
        TTextCase{"utf8_overlong_is_not_utf8", "\xC0\xAF", "АЇ"},
        TTextCase{"utf8_surrogate_is_not_utf8", "\xED\xA0\x80", "н\xC2\xA0Ђ"},
        TTextCase{"utf8_cut_short_is_not_utf8", "\xD0", "Р"},
        TTextCase{"utf8_four_bytes", "\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
        TTextCase{"control_characters_become_spaces", "a\tb\x1B[0m\r\n", "a b [0m  "},
        TTextCase{"delete_becomes_a_space",
                  "a\x7F"
                  "b",
                  "a b"},
        // C1 controls: the first, the terminal's 8-bit CSI, the last.
        TTextCase{"c1_controls_become_spaces", "a\xC2\x80\xC2\x9B[0m\xC2\x9F", "a  [0m "},
        TTextCase{"next_line_becomes_a_space",
                  "a\xC2\x85"
                  "b",
                  "a b"},
        TTextCase{"line_separator_becomes_a_space",
                  "a\xE2\x80\xA8"
                  "b",
                  "a b"},
        TTextCase{"paragraph_separator_becomes_a_space",
                  "a\xE2\x80\xA9"
                  "b",
                  "a b"},
        TTextCase{"each_break_is_one_space", "\xE2\x80\xA8\xE2\x80\xA9\xC2\x85\n", "    "},
        TTextCase{"breaks_at_both_ends", "\xC2\x85mid\xE2\x80\xA9", " mid "},
        // Their neighbours are no line breaks.
        TTextCase{"neighbours_are_kept", "~\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8",
                  "~\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8"},
        // Windows-1251 text never holds them: its 0x85 is the ellipsis.
        TTextCase{"cp1251_ellipsis_is_kept", "\xCE\xE9\x85", "Ой…"}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
