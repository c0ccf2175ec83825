// SPDX-License-Identifier: MIT
// Each program's options against its manual page: every option of the table is in the manual's
// OPTIONS section, and the section names no option that the program lacks.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "check/CheckPlugin.h"
#include "cli/CliOptions.h"
#include "exporter/ExporterOptions.h"

namespace {

// The option names on the tag lines (the line after each .TP or .TQ) of the options' section,
// OPTIONS in English and ПАРАМЕТРЫ in Russian, as the program's help heads its list.
std::set<std::string> ManualOptions(const std::string& page,
                                    const std::string& section = "OPTIONS") {
    std::ifstream file(std::string(OSTREVAN_MANUALS) + "/" + page, std::ios::binary);
    EXPECT_TRUE(file) << page;
    std::set<std::string> names;
    bool inOptions = false;
    bool found = false;
    bool tag = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(".SH")) {
            inOptions = line == ".SH " + section;
            found = found || inOptions;
            continue;
        }
        if (!inOptions) {
            continue;
        }
        if (line == ".TP" || line == ".TQ") {
            tag = true;
            continue;
        }
        if (!tag) {
            continue;
        }
        tag = false;
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "\\-") == 0) {
                plain.push_back('-');
                ++i;
            } else if (line.compare(i, 2, "\\f") == 0) {
                i += 2;  // a font change: \fR, \fP, \fB, \fI
                plain.push_back(' ');
            } else {
                plain.push_back(line[i]);
            }
        }
        std::istringstream words(plain);
        for (std::string word; words >> word;) {
            const std::size_t end = word.find_first_of(",\"[= ");
            word = word.substr(0, end);
            word.erase(0, word.find('-'));
            if (word.size() > 1 && word[0] == '-' && word != "--") {
                names.insert(word);
            }
        }
    }
    EXPECT_TRUE(found) << page << " has no section " << section;
    return names;
}

std::set<std::string> TableOptions(std::span<const TOptionSpec> table) {
    std::set<std::string> names;
    for (const TOptionSpec& option : table) {
        names.insert(std::string(option.Long));
        if (!option.Short.empty()) {
            names.insert(std::string(option.Short));
        }
        if (!option.Alias.empty()) {
            names.insert(std::string(option.Alias));
        }
    }
    return names;
}

TEST(ManualOptions, TheCommandLinesManualListsItsOptions) {
    EXPECT_EQ(ManualOptions("ostrevan-query.1"), TableOptions(CliOptionTable()));
}

// The Russian page is the command line's own, held to its table as the English one is, and the
// help names it for a user in any locale.
TEST(ManualOptions, TheCommandLinesRussianManualListsItsOptions) {
    EXPECT_EQ(ManualOptions("ru/ostrevan-query.1", "ПАРАМЕТРЫ"), TableOptions(CliOptionTable()));
    const TCliParse help = ParseCliOptions({"ostrevan-query", "--help"});
    EXPECT_TRUE(help.Text.ends_with(
        "Подробно: man -L ru ostrevan-query (по-английски: man ostrevan-query).\n"))
        << help.Text;
}

// The window reads no command line: both its pages say so and list none.
TEST(ManualOptions, TheWindowsManualsListNoOption) {
    EXPECT_EQ(ManualOptions("ostrevan.1.in"), std::set<std::string>());
    EXPECT_EQ(ManualOptions("ru/ostrevan.1.in", "ПАРАМЕТРЫ"), std::set<std::string>());
}

TEST(ManualOptions, ThePluginsManualListsItsOptions) {
    EXPECT_EQ(ManualOptions("check_ostrevan.1"), TableOptions(CheckOptionTable()));
}

TEST(ManualOptions, TheExportersManualListsItsOptions) {
    EXPECT_EQ(ManualOptions("ostrevan-exporter.1"), TableOptions(ExporterOptionTable()));
}

}  // namespace
