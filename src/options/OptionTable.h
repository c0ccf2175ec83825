// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/NumberText.h"

namespace CLI {
class App;
}

// Each program's options, declared once: a table from which the option library is set up, the
// help's option list is printed, and the manual page's list is checked (tests/options). Every
// value is taken as text and read by the one reader (NumberText.h), its default and range
// included, so that each message is the program's, and the library's annotations never reach
// the help.

enum class TOptionKind {
    Flag,        // no value
    Value,       // one value; given twice, the last counts
    Repeatable,  // one value each time it is given, all kept
};

struct TOptionSpec {
    std::string_view Long;     // "--timeout"
    std::string_view Short;    // "-t", or empty
    std::string_view Arg;      // the value's name in the help ("MS", "SECONDS"); empty for a flag
    std::string_view Default;  // read as a given value is; empty when there is none
    // "LOW..HIGH", each read as a value is ("1..60000", "1ms..3600s"); empty: any value goes
    std::string_view Range;
    std::string_view Help;  // what it does, in the program's language
    TOptionKind Kind = TOptionKind::Value;
    std::string_view Alias = {};  // another long name that means the same ("--listen")
};

// How a help words a default and a range ("default 1000", "по умолчанию 1000").
struct THelpWords {
    std::string_view Default;
    std::string_view Range;
};

// The option list of a help: one entry an option, "  -t, --timeout MS" and its help line beside
// it (or below it, when the names are wide), then the range and the default in brackets; lines
// wrapped at 80 columns.
std::string OptionsHelp(std::span<const TOptionSpec> table, const THelpWords& words);

// What the command line gave, by the table's rows.
class TOptionValues {
public:
    explicit TOptionValues(std::span<const TOptionSpec> table);

    // Sets up `app` to read every option of the table into this, which must outlive it.
    void AddTo(CLI::App& app);
    // Reads `args` (the program's name first) by the table alone, no other words allowed: none,
    // or why not, in the English of the programs that read this way ("unknown option --foo (see
    // --help)", "--timeout needs a value (see --help)", "unexpected argument 'foo' (see --help)").
    std::optional<std::string> Read(const std::vector<std::string>& args);

    bool Has(std::string_view name) const;                         // given at all
    std::optional<std::string> Last(std::string_view name) const;  // Value: the last given
    // The last given, else the row's default: what the option's reader reads.
    std::optional<std::string> Value(std::string_view name) const;
    const TOptionSpec& Spec(std::string_view name) const;
    const std::vector<std::string>& All(std::string_view name) const;  // Repeatable: every one
    bool Flag(std::string_view name) const { return Has(name); }

private:
    std::size_t IndexOf(std::string_view name) const;

    std::span<const TOptionSpec> table_;
    std::vector<std::vector<std::string>> values_;
    std::unique_ptr<bool[]> flags_;
};

// What --help and --version answer, alike in every program: the help, or "PROGRAM VERSION",
// for standard output, and the status to end with.
struct THelpAnswer {
    std::string Text;
    int ExitCode = 0;  // the plugin ends with its UNKNOWN instead, as the guidelines ask
};
// The answer when the table's "--help" or "--version" row was given (--help first), else none.
// `help` words the program's help only when it is asked for.
std::optional<THelpAnswer> AnswerHelpOrVersion(const TOptionValues& values,
                                               std::string_view program, std::string (*help)());

// A number or a time option by its row, read by the one reader: its value (the one given, or
// the row's default) within the row's range; none when neither is there; or bad, a text that is
// no value in the range, whose message the program words from the row.
template <typename TValue>
struct TOptionNumber {
    std::optional<TValue> Value;  // none when neither given nor defaulted, and when bad
    bool Bad = false;
};
TOptionNumber<std::int64_t> WholeNumberOption(const TOptionValues& values, std::string_view name);
TOptionNumber<std::chrono::milliseconds> DurationOption(const TOptionValues& values,
                                                        std::string_view name, TBareUnit bare);

// The two ends of a row's range, as written.
std::pair<std::string_view, std::string_view> RangeEnds(const TOptionSpec& option);
