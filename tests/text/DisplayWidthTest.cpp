// SPDX-License-Identifier: MIT
// Text measured in a terminal's columns, and cut to a number of them on a character's edge.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "text/DisplayWidth.h"

namespace {

struct TWidthCase {
    const char* Name;
    std::string Text;
    std::size_t Columns;
};

TEST(DisplayWidth, CountsTheColumnsATerminalShows) {
    const TWidthCase cases[] = {
        {"empty", "", 0},
        {"ascii", "de_dust2", 8},
        {"cyrillic_is_narrow", "Сервер «Север»", 14},
        {"cjk_is_two_a_character", "服务器", 6},
        {"kana_and_hangul", "テスト한국", 10},
        {"fullwidth_latin", "ＡＢ", 4},
        {"combining_acute_takes_none", "Cafe\xCC\x81", 4},
        {"two_marks_on_one_letter", "a\xCC\x81\xCC\xA3", 1},
        {"emoji_is_two", "\xF0\x9F\x8E\xAE", 2},
        {"emoji_face_is_two", "\xF0\x9F\x98\x80", 2},
        {"zero_width_space",
         "a\xE2\x80\x8B"
         "b",
         2},
        {"ellipsis_is_narrow", "…", 1},
        {"mixed", "Cafe\xCC\x81 服 \xF0\x9F\x8E\xAE Ё", 12},
        // A byte that starts no character is shown as one U+FFFD.
        {"stray_byte",
         "a\xFF"
         "b",
         3},
    };
    for (const TWidthCase& row : cases) {
        EXPECT_EQ(DisplayWidth(row.Text), row.Columns) << row.Name;
    }
}

struct TCutCase {
    const char* Name;
    std::string Text;
    std::size_t Width;
    std::size_t Bytes;
    std::size_t Columns;
};

TEST(DisplayWidth, CutsOnACharactersEdge) {
    const TCutCase cases[] = {
        {"ascii", "abcdef", 3, 3, 3},
        {"fits_whole", "abc", 10, 3, 3},
        {"cyrillic_whole_letters", "Сервер", 2, 4, 2},
        {"cjk_even", "服务器", 4, 6, 4},
        // The second character would straddle the edge: it is left out, a column short.
        {"cjk_straddles", "服务器", 3, 3, 2},
        {"emoji_straddles",
         "\xF0\x9F\x8E\xAE"
         "a",
         1, 0, 0},
        // The mark stays with its letter, never cut away from it.
        {"mark_kept_with_its_letter", "e\xCC\x81x", 1, 3, 1},
        {"nothing_fits", "abc", 0, 0, 0},
        {"stray_byte_is_one_column", "\xFF\xFF", 1, 1, 1},
    };
    for (const TCutCase& row : cases) {
        const TWidthCut cut = CutToWidth(row.Text, row.Width);
        EXPECT_EQ(cut.Bytes, row.Bytes) << row.Name;
        EXPECT_EQ(cut.Width, row.Columns) << row.Name;
    }
}

}  // namespace
