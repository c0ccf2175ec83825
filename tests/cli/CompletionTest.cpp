// SPDX-License-Identifier: MIT
// The bash completion of ostrevan-query, as the build writes it from the option table and the
// table of fields (packaging/bash-completion), against the program itself: its options are those
// of the help, its formats are accepted by --format, its field keys are the table's, each
// once, and --sort's orders are those the program takes, as its help and its manual spell them.

#include <gtest/gtest.h>

#include <cctype>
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

// --sort's forms, KEY and KEY with each order the completion offers: each one taken by the
// program, an order it lacks refused, and the help's and the manual's KEY[:asc|:desc] the same.
TEST(QueryCompletion, SortOrdersAreTheProgramsAsItsHelpAndManualSpellThem) {
    const std::vector<std::string> orders = CompletionList("_ostrevan_query_sort_orders");
    EXPECT_EQ(Once(orders, "sort orders"), (std::set<std::string>{":asc", ":desc"}));
    std::string spelled = "[";
    for (const std::string& order : orders) {
        spelled += (spelled.size() > 1 ? "|" : "") + order;
    }
    spelled += "]";
    for (const std::string& order : {std::string(), orders.front(), orders.back()}) {
        const TCliParse parse =
            ParseCliOptions({"ostrevan-query", "--sort", "players" + order, "127.0.0.1"});
        ASSERT_TRUE(parse.Options && parse.Options->Sort) << order << ": " << parse.Text;
        EXPECT_EQ(parse.Options->Sort->Descending, order == ":desc") << order;
    }
    EXPECT_FALSE(
        ParseCliOptions({"ostrevan-query", "--sort", "players:down", "127.0.0.1"}).Options);

    const std::string help = ParseCliOptions({"ostrevan-query", "--help"}).Text;
    const std::size_t helped = help.find("--sort КЛЮЧ" + spelled);
    ASSERT_NE(helped, std::string::npos) << help;
    EXPECT_TRUE(std::isspace(
        static_cast<unsigned char>(help[helped + std::string("--sort КЛЮЧ" + spelled).size()])))
        << help;

    // The manual's tag line, its font changes and escaped dashes taken out.
    std::ifstream manual(OSTREVAN_QUERY_MANUAL);
    std::string tag;
    for (std::string line; std::getline(manual, line) && tag.empty();) {
        if (line.find("\\-\\-sort") == std::string::npos || !line.starts_with(".B")) {
            continue;
        }
        for (std::size_t i = line.find(' ') + 1; i < line.size(); ++i) {
            if (line.compare(i, 2, "\\f") == 0) {
                i += 2;
            } else if (line[i] != '\\' && line[i] != '"') {
                tag.push_back(line[i]);
            }
        }
    }
    EXPECT_EQ(tag, "--sort KEY" + spelled);
}

}  // namespace
