// SPDX-License-Identifier: MIT
// The field table that every output walks, and the names its enums print as.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "report/ReportFields.h"

namespace {

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

// A key names one column, a title fits its column, and the text report has a label for every
// field but those it shows in its own lines.
TEST(ReportFields, EachRowIsWhole) {
    const std::set<std::string_view> ownLines = {
        "target", "address", "error", "server_address", "name",
        "map",    "folder",  "game",  "players",        "max_players"};
    std::set<std::string_view> keys;
    std::set<std::string_view> labels;
    for (const TReportField& field : ReportFields()) {
        EXPECT_TRUE(keys.insert(field.Key).second) << field.Key;
        EXPECT_EQ(field.Key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_."), std::string::npos)
            << field.Key;
        EXPECT_FALSE(field.Title.empty()) << field.Key;
        EXPECT_LE(CharacterCount(field.Title), field.Width) << field.Key;
        EXPECT_NE(field.Value, nullptr) << field.Key;
        EXPECT_EQ(field.Label.empty(), ownLines.contains(field.Key)) << field.Key;
        if (!field.Label.empty()) {
            EXPECT_TRUE(labels.insert(field.Label).second) << field.Label;
        }
        EXPECT_EQ(FindReportField(field.Key), &field);
    }
    EXPECT_EQ(FindReportField("player_list"), nullptr);  // a list, not a column
    // The default columns are fields of the table.
    std::string columns(kDefaultColumns);
    for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = columns.find(',', start);
        const std::string key = columns.substr(start, end - start);
        EXPECT_NE(FindReportField(key), nullptr) << key;
    }
}

TEST(ReportFields, ServerTypeAndEnvironmentHaveOneNameEach) {
    const std::pair<char, const char*> types[] = {
        {'d', "dedicated"}, {'D', "dedicated"}, {'l', "listen"},  {'L', "listen"},
        {'p', "relay"},     {'P', "relay"},     {'x', "unknown"}, {'\0', "unknown"},
    };
    for (const auto& [byte, name] : types) {
        EXPECT_EQ(ServerTypeName(ServerTypeOf(byte)), name) << byte;
    }
    const std::pair<char, const char*> environments[] = {
        {'l', "linux"}, {'L', "linux"}, {'w', "windows"}, {'W', "windows"},
        {'m', "macos"}, {'o', "macos"}, {'x', "unknown"}, {'\0', "unknown"},
    };
    for (const auto& [byte, name] : environments) {
        EXPECT_EQ(EnvironmentName(EnvironmentOf(byte)), name) << byte;
    }
}

// Where a reply ended is named by the key of the field it lacks.
TEST(ReportFields, EndedAtNamesAFieldKey) {
    for (const TInfoField field :
         {TInfoField::Address, TInfoField::Protocol, TInfoField::Name, TInfoField::Map,
          TInfoField::Folder, TInfoField::Game, TInfoField::AppId, TInfoField::Players,
          TInfoField::MaxPlayers, TInfoField::Bots, TInfoField::ServerType, TInfoField::Environment,
          TInfoField::Visibility, TInfoField::AntiCheat, TInfoField::Version}) {
        EXPECT_NE(FindReportField(EndedAtKey(field)), nullptr) << EndedAtKey(field);
        EXPECT_FALSE(EndedAtLabel(field).empty());
    }
}

}  // namespace
