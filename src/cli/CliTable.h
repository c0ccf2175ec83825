// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "report/ReportFields.h"

// One line per server, in chosen columns of the field table. A server with no address (its text
// named none) shows its text as given in the address column.
enum class TColumnStyle {
    Table,  // for a terminal: column titles, fixed widths, a longer value cut with "…"
    Csv,    // RFC 4180 quoting, LF line ends, a header of JSON keys
    Tsv,    // tab-separated, a header of JSON keys; a tab or line end inside a value is a space
};

void AppendColumnHeader(std::string& out, const std::vector<const TReportField*>& columns,
                        TColumnStyle style);
void AppendColumnRow(std::string& out, const std::vector<const TReportField*>& columns,
                     TColumnStyle style, const TServerReport& report);

// `text` in `width` columns as a terminal shows them (DisplayWidth): cut to width - 1 and "…"
// when longer, else padded with spaces on the right, or on the left when `right`.
void AppendCell(std::string& out, std::string_view text, std::size_t width, bool right);
