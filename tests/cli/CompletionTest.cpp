// SPDX-License-Identifier: MIT
// The bash completion of ostrevan-query, as the build writes it from the option table and the
// table of fields (packaging/bash-completion), against the program itself: its options are those
// of the help, its formats are accepted by --format, and its field keys are the table's, each
// once.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "games/GameTable.h"
#include "report/ReportFields.h"

namespace {

// The words of the completion file's list `name='...'` (it may run over several lines).
std::vector<std::string> CompletionList(const std::string& name) {
    std::ifstream file(OSTREVAN_QUERY_COMPLETION);
    std::stringstream text;
    text << file.rdbuf();
    const std::string script = text.str();
    const std::string start = name + "='";
    const std::size_t from = script.find(start);
    if (from == std::string::npos) {
        ADD_FAILURE() << "no " << start << " in " << OSTREVAN_QUERY_COMPLETION;
        return {};
    }
    std::istringstream words(script.substr(
        from + start.size(), script.find('\'', from + start.size()) - from - start.size()));
    std::vector<std::string> list;
    for (std::string word; words >> word;) {
        list.push_back(word);
    }
    return list;
}

std::set<std::string> Once(const std::vector<std::string>& list, const std::string& name) {
    std::set<std::string> set(list.begin(), list.end());
    EXPECT_EQ(set.size(), list.size()) << name << " names a word twice";
    return set;
}

TEST(QueryCompletion, OptionsAreTheHelps) {
    const TCliParse help = ParseCliOptions({"ostrevan-query", "--help"});
    std::set<std::string> helped;
    // "  -f, --file ФАЙЛ ..." and "      --no-header ...": the option names that start a line.
    std::istringstream lines(help.Text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  ") || line.find_first_not_of(' ') == std::string::npos ||
            line[line.find_first_not_of(' ')] != '-') {
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name.size() == 3 && name[0] == '-' && name[2] == ',') {
            helped.insert(name.substr(0, 2));  // the short name, its long one next
            words >> name;
        }
        helped.insert(name);
    }
    ASSERT_GT(helped.size(), 10u) << help.Text;
    EXPECT_EQ(Once(CompletionList("_ostrevan_query_options"), "options"), helped);
}

TEST(QueryCompletion, FormatsAndFieldKeysAreTheProgramsOwn) {
    const std::vector<std::string> formats = CompletionList("_ostrevan_query_formats");
    EXPECT_EQ(Once(formats, "formats").size(), 5u);
    for (const std::string& format : formats) {
        EXPECT_TRUE(ParseCliOptions({"ostrevan-query", "--format", format, "127.0.0.1"}).Options)
            << format;
    }
    std::set<std::string> keys;
    for (const TReportField& field : ReportFields()) {
        keys.insert(std::string(field.Key));
    }
    EXPECT_EQ(Once(CompletionList("_ostrevan_query_fields"), "fields"), keys);
}

// --game's values are the names it takes: each game's, and "list".
TEST(QueryCompletion, GamesAreTheTablesShortNames) {
    const std::vector<std::string> games = CompletionList("_ostrevan_query_games");
    EXPECT_EQ(Once(games, "games").size(), Games().size() + 1);
    for (const std::string& game : games) {
        const TCliParse parse = ParseCliOptions({"ostrevan-query", "--game", game, "127.0.0.1"});
        EXPECT_TRUE(game == "list" ? parse.ExitCode == 0 && !parse.Options
                                   : parse.Options && parse.Options->Game)
            << game;
    }
}

}  // namespace
