// SPDX-License-Identifier: MIT
// The help's option list as printed from a table, and the table as the option library reads it.

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "options/OptionTable.h"

namespace {

// Puts a small table through both of its uses: OptionsHelp prints it, and TOptionValues registers
// it with the command-line library and hands back what was parsed as text. A TOptionValues is
// filled either by AddTo followed by the app's parse, or by Read alone, and its accessors are
// asked afterwards. Each test builds its own, so no values carry over from one parse to the next.
// The rows differ on purpose: a short name with default and range, a flag, a name too long for its
// column, and a repeatable option.
constexpr TOptionSpec kTable[] = {
    {"--timeout", "-t", "SECONDS", "10", "1..3600", "seconds for the whole check"},
    {"--players", "", "", "", "", "also ask for the players", TOptionKind::Flag},
    {"--a-rather-long-option", "", "ARGUMENT", "", "",
     "a help line long enough that it has to go on over more than one line of the help, which is "
     "eighty columns wide"},
    {"--allow", "", "CIDR", "", "", "a network (repeatable)", TOptionKind::Repeatable},
};

TEST(OptionTable, HelpListsEachOptionWithItsRangeAndDefault) {
    const std::string help = OptionsHelp(kTable, {"default", ""});
    // The help text starts at column 25, which "  -t, --timeout SECONDS" just leaves room for with
    // its two spaces. The long option takes 37 columns, so its text begins on the next line. That
    // text breaks after "more" at 79 columns, since "than" would bring it to 84.
    EXPECT_EQ(help,
              "  -t, --timeout SECONDS  seconds for the whole check (1..3600, default 10)\n"
              "      --players          also ask for the players\n"
              "      --a-rather-long-option ARGUMENT\n"
              "                         a help line long enough that it has to go on over more\n"
              "                         than one line of the help, which is eighty columns wide\n"
              "      --allow CIDR       a network (repeatable)\n");
    // CLI11's own help marks options with words like these. EXPECT_EQ above does not end the test,
    // so after a mismatch this loop still names each annotation that got in.
    for (const char* annotation : {"TEXT", "REQUIRED", ":SECONDS", "INT", "[", "Excludes"}) {
        EXPECT_EQ(help.find(annotation), std::string::npos) << annotation;
    }
}

TEST(OptionTable, TheLibraryReadsEveryRowAsText) {
    TOptionValues values(kTable);
    CLI::App app;
    values.AddTo(app);
    std::vector<std::string> args = {"--allow", "::1",         "-t",        "5", "--players",
                                     "--allow", "127.0.0.0/8", "--timeout", "7"};
    // CLI11 takes the arguments of a vector from its back, so they go in reversed. Otherwise "7"
    // would be read first and each value would come before its option.
    std::reverse(args.begin(), args.end());
    app.parse(args);
    EXPECT_EQ(values.Last("--timeout"), "7");  // the last one given counts
    EXPECT_TRUE(values.Flag("--players"));
    EXPECT_EQ(values.All("--allow"), (std::vector<std::string>{"::1", "127.0.0.0/8"}));
    EXPECT_FALSE(values.Has("--a-rather-long-option"));
    // Without a default, an option that was not given yields an empty optional, which differs from
    // one holding empty text.
    EXPECT_FALSE(values.Last("--a-rather-long-option"));
}

// A value is read with its row's default and range: the table is the one place of both.
TEST(OptionTable, DefaultsAndRangesAreTheTables) {
    // Fresh values and a fresh app for each call, so a timeout given in one case cannot answer for
    // the next. The bare unit applies to a number without a suffix: "10" is ten seconds, while
    // "2500ms" keeps its own unit.
    const auto timeoutOf = [](std::vector<std::string> args) {
        TOptionValues values(kTable);
        CLI::App app;
        values.AddTo(app);
        std::reverse(args.begin(), args.end());
        app.parse(args);
        return DurationOption(values, "--timeout", TBareUnit::Seconds);
    };
    const TOptionNumber<std::chrono::milliseconds> byDefault = timeoutOf({});
    EXPECT_EQ(byDefault.Value, std::chrono::seconds(10));
    EXPECT_FALSE(byDefault.Bad);
    EXPECT_EQ(timeoutOf({"-t", "2500ms"}).Value, std::chrono::milliseconds(2500));
    // 0 and 3601 lie just outside 1..3600. 1.5m is refused for its form, since 90 seconds would be
    // within the range.
    for (const char* text : {"0", "3601", "soon", "1.5m"}) {
        const TOptionNumber<std::chrono::milliseconds> bad = timeoutOf({"-t", text});
        EXPECT_FALSE(bad.Value) << text;
        EXPECT_TRUE(bad.Bad) << text;
    }
    // Nothing is registered or parsed here: asking for a row without a default is valid even then.
    // An empty Value therefore needs Bad beside it to tell "not given" from "given wrongly".
    TOptionValues none(kTable);
    const TOptionNumber<std::int64_t> nothing = WholeNumberOption(none, "--a-rather-long-option");
    EXPECT_FALSE(nothing.Value);
    EXPECT_FALSE(nothing.Bad);  // neither given nor a default: nothing, and nothing wrong
}

// What the table cannot read is said in the programs' English, never in the option library's own
// words: the unknown option, the option without its value, the stray word, each once.
TEST(OptionTable, WhatItCannotReadIsSaidInOurWords) {
    // A near miss gets a suggestion, whether a letter is missing (--timout) or two are swapped
    // (--plyaers), while --verbose is too far from every row. Messages leave out the value of
    // --foo=1, and name an option by its long form even when -t was typed.
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        const char* Message;  // none: read
    } cases[] = {
        {"unknown long", {"--foo"}, "unknown option --foo (see --help)"},
        {"unknown with a value", {"--foo=1"}, "unknown option --foo (see --help)"},
        {"unknown short", {"-x"}, "unknown option -x (see --help)"},
        {"typo",
         {"--timout", "5"},
         "unknown option --timout: did you mean --timeout? (see --help)"},
        {"transposed",
         {"--plyaers"},
         "unknown option --plyaers: did you mean --players? (see --help)"},
        {"far from any", {"--verbose"}, "unknown option --verbose (see --help)"},
        {"no value", {"--timeout"}, "--timeout needs a value (see --help)"},
        {"no value, short", {"--players", "-t"}, "--timeout needs a value (see --help)"},
        {"repeatable's value", {"--allow"}, "--allow needs a value (see --help)"},
        {"stray word", {"-t", "5", "foo"}, "unexpected argument 'foo' (see --help)"},
        {"after --", {"--", "bar"}, "unexpected argument 'bar' (see --help)"},
        {"-- alone", {"--"}, nullptr},
        {"all known", {"-t", "5", "--players", "--allow", "198.51.100.0/24"}, nullptr},
    };
    for (const auto& c : cases) {
        TOptionValues values(kTable);
        // Read expects the program's name first and the arguments in their natural order, unlike
        // the app's parse in the tests above.
        std::vector<std::string> args = {"prog"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const std::optional<std::string> error = values.Read(args);
        if (c.Message == nullptr) {
            // The message is evaluated only when the expectation fails, which is when error holds
            // a value to dereference.
            EXPECT_FALSE(error) << c.Name << ": " << *error;
        } else {
            // The placeholder turns an unexpected success into an ordinary mismatch instead of a
            // dereference of an empty optional.
            EXPECT_EQ(error.value_or("(read)"), c.Message) << c.Name;
        }
    }
}

// --help and --version answer alike in every program: the help first when both are given, the
// version as "PROGRAM VERSION", both to end the program with status 0.
TEST(OptionTable, HelpAndVersionAnswerAlike) {
    // A table of its own, because kTable has no rows for help or version.
    constexpr TOptionSpec kProgram[] = {
        {"--port", "", "N", "1", "", "a port"},
        {"--help", "-h", "", "", "", "this help", TOptionKind::Flag},
        {"--version", "", "", "", "", "the version", TOptionKind::Flag},
    };
    const auto answer = [&kProgram](const std::vector<std::string>& args) {
        TOptionValues values(kProgram);
        // An empty result from Read means success, and the answer is drawn from what it stored, so
        // it has to run first.
        EXPECT_FALSE(values.Read(args));
        return AnswerHelpOrVersion(values, "prog", [] { return std::string("the help\n"); });
    };
    // With neither option given there is no answer, which tells the program to carry on.
    EXPECT_FALSE(answer({"prog", "--port", "2"}));
    const std::string version = "prog " OSTREVAN_EXPECTED_VERSION "\n";
    const struct {
        std::vector<std::string> Args;
        std::string Text;
    } cases[] = {
        {{"prog", "--version"}, version},
        {{"prog", "-h"}, "the help\n"},
        {{"prog", "--version", "--help"}, "the help\n"},
    };
    for (const auto& c : cases) {
        const std::optional<THelpAnswer> given = answer(c.Args);
        // ASSERT rather than EXPECT, since the lines below dereference the answer.
        ASSERT_TRUE(given) << c.Args.back();
        EXPECT_EQ(given->Text, c.Text);
        EXPECT_EQ(given->ExitCode, 0);
    }
}

}  // namespace
