// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string_view>

#include "ostrevan/ostrevan.h"
#include "report/ServerReport.h"

// A decoded outcome as the library's plain values (include/ostrevan/ostrevan.h): each member
// set from the row of the field table (ReportFields) whose key it bears, so that it holds what
// the JSON output writes under that key.
ostrevan::Report LibraryReportOf(const TServerReport& report);

// The keys of the field table that the library's Report holds outside its Info, and those of
// its Info: together every row of the table (a test holds them to it).
std::span<const std::string_view> ReportLevelKeys();
std::span<const std::string_view> InfoKeys();
