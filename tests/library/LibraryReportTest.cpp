// SPDX-License-Identifier: MIT
// The library's Report against the field table it is filled from.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "library/LibraryReport.h"
#include "report/ReportFields.h"

namespace {

// A row added to the table and not to the library would be missing from the library's Report
// alone: every row has its member, and every member its row.
TEST(LibraryReport, EveryFieldOfTheTableHasItsMember) {
    std::set<std::string_view> members;
    for (const std::string_view key : ReportLevelKeys()) {
        EXPECT_TRUE(members.insert(key).second) << key;
    }
    for (const std::string_view key : InfoKeys()) {
        EXPECT_TRUE(members.insert(key).second) << key;
        EXPECT_NE(FindReportField(key), nullptr) << key;
    }
    for (const TReportField& field : ReportFields()) {
        EXPECT_TRUE(members.contains(field.Key)) << field.Key;
    }
    EXPECT_EQ(members.size(), ReportFields().size());
}

}  // namespace
