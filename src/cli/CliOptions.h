// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QueryBatch.h"

// The command line of ostrevan-query: what to ask, of which servers, and how to print it.

struct TCliOptions {
    std::vector<std::string> Addresses;  // ADDRESS[:PORT] texts, as given
    std::vector<std::string> Files;      // -f: files of addresses ("-" is standard input)
    bool Players = false;
    bool Rules = false;
    bool Json = false;
    int TimeoutMs = 1000;
    int Retries = 0;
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

// Reads the arguments (UTF-8, the program's name first). Never throws.
TCliParse ParseCliOptions(const std::vector<std::string>& args);

// One address a line from a file's bytes: lines end in LF or CR LF; blank lines and lines whose
// first non-blank character is "#" are skipped; every other line is kept as it is (the address
// rules drop its surrounding blanks).
std::vector<std::string> AddressLines(const std::string& bytes);

// The whole contents of `path` ("-": standard input), or the reason it cannot be read. On Windows
// the path is UTF-8 and opened by its wide form.
struct TFileRead {
    std::optional<std::string> Bytes;
    std::string Error;
};
TFileRead ReadWholeFile(const std::string& path);

// An address text as the batch asks it: host and port text, the port 27015 when none is given.
inline constexpr const char* kDefaultPortText = "27015";
TBatchTarget TargetOf(const std::string& addressText);
