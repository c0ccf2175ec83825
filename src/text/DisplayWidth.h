// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 text measured as a terminal shows it, in columns: a wide East Asian character or an emoji
// takes two, a combining mark none, a control character none. Both platforms measure with
// libunistring (its Unicode tables, not the C library's locale), so a table lines up the same
// whatever the locale or the system. Nothing here allocates: the table measures every cell.

std::size_t DisplayWidth(std::string_view utf8);

// The longest start of a text, in whole characters, that fits in a number of columns. The marks
// that combine with its last character stay with it, since they take no column.
struct TWidthCut {
    std::size_t Bytes = 0;  // the length of that start
    std::size_t Width = 0;  // its columns, at most the given width (one less where a wide
                            // character would have straddled the edge)
};
TWidthCut CutToWidth(std::string_view utf8, std::size_t width);
