// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "options/OptionTable.h"
#include "report/ReportFields.h"

// The command line of ostrevan-query: what to ask, of which servers, and how to print it.

enum class TOutputFormat { Text, Table, Csv, Tsv, Json };

// Which servers are printed; the exit status counts them all.
enum class TShownServers { All, Answered, Failed };

struct TSortKey {
    const TReportField* Field = nullptr;
    bool Descending = false;

    bool operator==(const TSortKey&) const = default;
};

struct TCliOptions {
    std::vector<std::string> Addresses;  // ADDRESS[:PORT] texts, as given
    std::vector<std::string> Files;      // -f: files of addresses ("-" is standard input)
    bool Players = false;
    bool Rules = false;
    TOutputFormat Format = TOutputFormat::Text;
    std::vector<const TReportField*> Columns;  // of the table, CSV and TSV
    bool Header = true;                        // their first line, the columns' names
    std::optional<TSortKey> Sort;
    TShownServers Shown = TShownServers::All;
    bool Unordered = false;  // print in the order servers finish
    bool Trace = false;      // each server's trace log to standard error
    int TimeoutMs = 1000;
    int Retries = 2;
    double SendsPerSecond = 0;  // --rate; 0: unpaced
    // --game: the port of an address that names none (its query port), and its decoding.
    const TGame* Game = nullptr;

    bool operator==(const TCliOptions&) const = default;
};

// What the command line asks for: a run, or an answer that ends the program at once (--help,
// --version, or a usage error, whose text goes to standard error).
struct TCliParse {
    std::optional<TCliOptions> Options;  // set: run the queries
    std::string Text;                    // the help or version text, or the error message
    int ExitCode = 0;                    // when there is nothing to run
};

inline constexpr int kExitAllAnswered = 0;
inline constexpr int kExitSomeUnanswered = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFinished = 3;  // output not written, or an internal error
// The reader closed the pipe (not on Windows): main() ends the program by SIGPIPE, whose status
// in the shell this is (128 + 13).
inline constexpr int kExitBrokenPipe = 141;

// Reads the arguments (UTF-8, the program's name first). Never throws.
TCliParse ParseCliOptions(const std::vector<std::string>& args);

// Every option of the program, as its help lists them.
std::span<const TOptionSpec> CliOptionTable();

// A usage error's text for standard error, from its message.
std::string UsageErrorText(const std::string& message);
