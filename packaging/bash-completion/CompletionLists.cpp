// SPDX-License-Identifier: MIT
// Writes a bash completion from its template, at build time: the line @OPTIONS@ becomes the
// program's options as its one option table declares them, @FIELDS@ the command line's field
// keys as its table of fields holds them, @GAMES@ the short names of the game table (and
// "list"), and @SORT_ORDERS@ the orders that the --sort row's argument names ("KEY[:asc|:desc]"
// gives ":asc" and ":desc"), so that no list is written by hand.
//
//   ostrevan-completion-lists PROGRAM TEMPLATE OUTPUT

#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check/CheckPlugin.h"
#include "cli/CliOptions.h"
#include "exporter/ExporterOptions.h"
#include "games/GameTable.h"
#include "options/OptionTable.h"
#include "report/ReportFields.h"

namespace {

// `_name='word word ...'`, its lines wrapped before 100 columns.
std::string ShellList(const std::string& name, const std::vector<std::string>& words) {
    std::string out = name + "='";
    std::size_t column = out.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            if (column + 1 + words[i].size() > 98) {
                out += "\n    ";
                column = 4;
            } else {
                out += ' ';
                ++column;
            }
        }
        out += words[i];
        column += words[i].size();
    }
    return out + "'";
}

std::vector<std::string> OptionWords(std::span<const TOptionSpec> table) {
    std::vector<std::string> words;
    for (const TOptionSpec& option : table) {
        for (const std::string_view name : {option.Short, option.Long, option.Alias}) {
            if (!name.empty()) {
                words.emplace_back(name);
            }
        }
    }
    return words;
}

std::vector<std::string> FieldWords() {
    std::vector<std::string> words;
    for (const TReportField& field : ReportFields()) {
        words.emplace_back(field.Key);
    }
    return words;
}

std::vector<std::string> GameWords() {
    std::vector<std::string> words = {"list"};
    for (const TGame& game : Games()) {
        words.emplace_back(game.ShortName);
    }
    return words;
}

// The orders in the brackets of the --sort row's argument, each after its "|".
std::vector<std::string> SortOrderWords(std::span<const TOptionSpec> table) {
    std::vector<std::string> words;
    for (const TOptionSpec& option : table) {
        if (option.Long != "--sort") {
            continue;
        }
        const std::string_view arg = option.Arg;
        const std::size_t open = arg.find('[');
        const std::size_t close = arg.find(']', open);
        if (open == std::string_view::npos || close == std::string_view::npos) {
            break;
        }
        std::string_view orders = arg.substr(open + 1, close - open - 1);
        for (;;) {
            const std::size_t bar = orders.find('|');
            words.emplace_back(orders.substr(0, bar));
            if (bar == std::string_view::npos) {
                break;
            }
            orders.remove_prefix(bar + 1);
        }
    }
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ostrevan-completion-lists PROGRAM TEMPLATE OUTPUT\n");
        return 2;
    }
    const std::string program = argv[1];
    std::span<const TOptionSpec> table;
    if (program == "ostrevan-query") {
        table = CliOptionTable();
    } else if (program == "ostrevan-exporter") {
        table = ExporterOptionTable();
    } else if (program == "check_ostrevan") {
        table = CheckOptionTable();
    } else {
        std::fprintf(stderr, "ostrevan-completion-lists: no program %s\n", program.c_str());
        return 2;
    }
    std::string prefix = "_" + program;
    for (char& c : prefix) {
        c = c == '-' ? '_' : c;
    }
    std::ifstream in(argv[2]);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        if (line == "@OPTIONS@") {
            line = ShellList(prefix + "_options", OptionWords(table));
        } else if (line == "@FIELDS@") {
            line = ShellList(prefix + "_fields", FieldWords());
        } else if (line == "@GAMES@") {
            line = ShellList(prefix + "_games", GameWords());
        } else if (line == "@SORT_ORDERS@") {
            line = ShellList(prefix + "_sort_orders", SortOrderWords(table));
        }
        out << line << '\n';
    }
    std::ofstream file(argv[3]);
    file << out.str();
    if (!in.eof() || !file) {
        std::fprintf(stderr, "ostrevan-completion-lists: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
