// SPDX-License-Identifier: MIT
#include "options/OptionTable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <stdexcept>

#include "options/ProgramVersion.h"

namespace {

// Works a table of option rows in three ways: lays it out as help text, registers it with CLI11,
// and hands back what the command line gave. A row's index ties it to its slot in values_ and
// flags_; parsing fills the slots, and lookups turn a name back into that index. Numbers and
// durations stay text until asked for, so a malformed one shows up there and not in Read().
constexpr std::size_t kWidth = 80;
constexpr std::size_t kHelpColumn = 25;

// Characters, not bytes: the help may be Russian.
std::size_t Columns(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte Cyrillic
        // letter counts once.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// Words of `text` on lines of at most kWidth columns: the first goes on at column `at`, the
// others start at the help's column.
void AppendWrapped(std::string& out, std::string_view text, std::size_t at) {
    std::size_t column = at;
    bool first = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is the blank before the word: at column 75 a word of four still fits, one of five
        // wraps. A word wider than the line is never split. Setting `first` again keeps that blank
        // off the start of the new line.
        if (!first && column + 1 + Columns(word) > kWidth) {
            out.append("\n").append(kHelpColumn, ' ');
            column = kHelpColumn;
            first = true;
        }
        if (!first) {
            out.push_back(' ');
            ++column;
        }
        out.append(word);
        column += Columns(word);
        first = false;
    }
    out.push_back('\n');
}

std::string NamesOf(const TOptionSpec& option) {
    // Six blanks are as wide as "  -t, ", so long names line up whether or not there is a short
    // one.
    std::string names(option.Short.empty() ? "      " : "  ");
    if (!option.Short.empty()) {
        names.append(option.Short).append(", ");
    }
    names.append(option.Long);
    if (!option.Alias.empty()) {
        names.append(", ").append(option.Alias);
    }
    if (!option.Arg.empty()) {
        names.append(" ").append(option.Arg);
    }
    return names;
}

std::string CliNames(const TOptionSpec& option) {
    std::string names;
    if (!option.Short.empty()) {
        names.append(option.Short).append(",");
    }
    names.append(option.Long);
    if (!option.Alias.empty()) {
        names.append(",").append(option.Alias);
    }
    return names;
}

constexpr const char* kSeeHelp = " (see --help)";

// How many one-character edits turn `a` into `b` (Levenshtein).
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// An option the table does not have, and the long name it is a typo of (two edits at most, the
// nearest only when no other is as near).
std::string UnknownOption(std::span<const TOptionSpec> table, const std::string& name) {
    std::string_view nearest;
    std::size_t best = 3;
    bool tied = false;
    for (const TOptionSpec& option : table) {
        for (const std::string_view known : {option.Long, option.Alias}) {
            if (known.empty()) {
                continue;
            }
            const std::size_t distance = EditDistance(name, known);
            if (distance < best) {
                best = distance;
                nearest = known;
                tied = false;
            } else if (distance == best && known != nearest) {
                tied = true;
            }
        }
    }
    std::string message = "unknown option " + name;
    if (!nearest.empty() && !tied && name.starts_with("--")) {
        message.append(": did you mean ").append(nearest).append("?");
    }
    return message.append(kSeeHelp);
}

}  // namespace

std::string OptionsHelp(std::span<const TOptionSpec> table, const THelpWords& words) {
    std::string out;
    for (const TOptionSpec& option : table) {
        const std::string names = NamesOf(option);
        out.append(names);
        std::size_t column = Columns(names);
        // At least one blank must part names from help: 24 columns of names stay on the line, 25
        // push the help to the next. The padding below would wrap round if the names were wider
        // than the help's column.
        if (column + 1 > kHelpColumn) {
            out.append("\n");
            column = 0;
        }
        out.append(kHelpColumn - column, ' ');
        std::string help(option.Help);
        if (!option.Range.empty() || !option.Default.empty()) {
            help.append(" (");
            if (!option.Range.empty()) {
                // Nothing is put between this word and the range, so the word brings its own blank
                // if it needs one; the default's word gets one below.
                help.append(words.Range).append(option.Range);
            }
            if (!option.Default.empty()) {
                help.append(option.Range.empty() ? "" : ", ")
                    .append(words.Default)
                    .append(" ")
                    .append(option.Default);
            }
            help.append(")");
        }
        AppendWrapped(out, help, kHelpColumn);
    }
    return out;
}

// The rows are viewed, not copied, so the table must outlive this object. Both stores get their
// full size here and the flags start false; the parser keeps references into them, so they must
// not be resized later.
TOptionValues::TOptionValues(std::span<const TOptionSpec> table)
    : table_(table), values_(table.size()), flags_(std::make_unique<bool[]>(table.size())) {}

void TOptionValues::AddTo(CLI::App& app) {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        const TOptionSpec& option = table_[i];
        const std::string names = CliNames(option);
        switch (option.Kind) {
            case TOptionKind::Flag:
                app.add_flag(names, flags_[i]);
                break;
            case TOptionKind::Value:
                // Assigning a new list keeps at most one text in the slot. With TakeLast, "-t 1 -t
                // 2" gives "2" where the library would otherwise report an error.
                app.add_option_function<std::string>(
                       names, [this, i](const std::string& value) { values_[i] = {value}; })
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
                break;
            case TOptionKind::Repeatable:
                // A vector option would by default swallow the words that follow its value; this
                // limits it to one value for each time it is named.
                app.add_option(names, values_[i])->allow_extra_args(false);
                break;
        }
    }
}

std::optional<std::string> TOptionValues::Read(const std::vector<std::string>& args) {
    CLI::App app{"", args.empty() ? "" : args.front()};
    app.set_help_flag();
    app.allow_windows_style_options(false);
    // What the table does not name is ours to word: CLI11's own message reads its words in
    // reverse for a typo ("The following argument was not expected").
    app.allow_extras(true);
    AddTo(app);
    std::vector<std::string> argv(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    try {
        app.parse(argv);
    } catch (const CLI::ArgumentMismatch& error) {
        // Its text starts with the option's long name and a colon, however it was given.
        const std::string what = error.what();
        return what.substr(0, what.find(':')) + " needs a value" + kSeeHelp;
    } catch (const CLI::ParseError&) {
        return std::string("the command line could not be read") + kSeeHelp;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") {
            continue;
        }
        if (extra.size() > 1 && extra.front() == '-') {
            return UnknownOption(table_, extra.substr(0, extra.find('=')));
        }
        return "unexpected argument '" + extra + "'" + kSeeHelp;
    }
    return std::nullopt;
}

std::size_t TOptionValues::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        // An empty short name or alias means the row has none, so it must not match an empty
        // `name`.
        if (table_[i].Long == name || (!table_[i].Short.empty() && table_[i].Short == name) ||
            (!table_[i].Alias.empty() && table_[i].Alias == name)) {
            return i;
        }
    }
    // Names come from the program's own code, so an unknown one is a programming error and not
    // something the user typed.
    throw std::logic_error("no option " + std::string(name) + " in the table");
}

bool TOptionValues::Has(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    // A row fills only the store of its kind and the other keeps its initial state, so both can be
    // asked without looking at the kind.
    return flags_[i] || !values_[i].empty();
}

std::optional<std::string> TOptionValues::Last(std::string_view name) const {
    const std::vector<std::string>& given = values_[IndexOf(name)];
    if (given.empty()) {
        return std::nullopt;
    }
    return given.back();
}

// The list is this object's own, in the order given, and empty when the option was not; the row's
// default is not put in.
const std::vector<std::string>& TOptionValues::All(std::string_view name) const {
    return values_[IndexOf(name)];
}

std::optional<std::string> TOptionValues::Value(std::string_view name) const {
    // An empty text that was given still counts as given and keeps the default out.
    if (auto given = Last(name)) {
        return given;
    }
    const TOptionSpec& option = Spec(name);
    if (option.Default.empty()) {
        return std::nullopt;
    }
    return std::string(option.Default);
}

const TOptionSpec& TOptionValues::Spec(std::string_view name) const {
    return table_[IndexOf(name)];
}

std::pair<std::string_view, std::string_view> RangeEnds(const TOptionSpec& option) {
    const std::size_t dots = option.Range.find("..");
    // "1ms..3600s" gives "1ms" and "3600s"; without ".." both ends are empty.
    if (dots == std::string_view::npos) {
        return {};
    }
    return {option.Range.substr(0, dots), option.Range.substr(dots + 2)};
}

std::optional<THelpAnswer> AnswerHelpOrVersion(const TOptionValues& values,
                                               std::string_view program, std::string (*help)()) {
    if (values.Flag("--help")) {
        return THelpAnswer{help()};
    }
    if (values.Flag("--version")) {
        return THelpAnswer{std::string(program).append(" ").append(ProgramVersion()).append("\n")};
    }
    return std::nullopt;
}

namespace {

// The row's value (given or its default) read by `read` within the row's range, the range's ends
// read by `read` too.
template <typename TValue, typename TRead>
TOptionNumber<TValue> RangedOption(const TOptionValues& values, std::string_view name,
                                   const TRead& read) {
    const std::optional<std::string> text = values.Value(name);
    if (!text) {
        return {};
    }
    const auto [low, high] = RangeEnds(values.Spec(name));
    const std::optional<TValue> lowest = read(low);
    const std::optional<TValue> highest = read(high);
    const std::optional<TValue> value = read(*text);
    if (!value || (lowest && *value < *lowest) || (highest && *value > *highest)) {
        return {std::nullopt, true};
    }
    return {value, false};
}

}  // namespace

TOptionNumber<std::int64_t> WholeNumberOption(const TOptionValues& values, std::string_view name) {
    return RangedOption<std::int64_t>(values, name, [](std::string_view text) {
        return ReadWholeNumber(text, 0, 999999999999999999);
    });
}

TOptionNumber<std::chrono::milliseconds> DurationOption(const TOptionValues& values,
                                                        std::string_view name, TBareUnit bare) {
    return RangedOption<std::chrono::milliseconds>(
        values, name, [bare](std::string_view text) { return ReadDuration(text, bare); });
}
