// SPDX-License-Identifier: MIT
#include "CliOptions.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AddressText.h"

#ifdef _WIN32
#include <windows.h>

#include "WideText.h"
#endif

#ifndef OSTREVAN_VERSION
#define OSTREVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgramName = "ostrevan-query";
// A minute and a hundred retries: beyond these a typing slip is far likelier than a wish.
constexpr int kMaxTimeoutMs = 60 * 1000;
constexpr int kMaxRetries = 100;

std::string UsageError(const std::string& message) {
    return std::string(kProgramName) + ": " + message + "\nRun '" + kProgramName +
           " --help' for more information.\n";
}

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

std::FILE* OpenForReading(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = Utf8ToWide(path);
    return ::_wfopen(wide.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

bool ReadAll(std::FILE* file, std::string& bytes) {
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        bytes.append(chunk, got);
        if (got < sizeof chunk) {
            return std::ferror(file) == 0;
        }
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

TCliParse ParseCliOptions(const std::vector<std::string>& args) {
    TCliOptions options;
    CLI::App app{
        "Asks game servers for their state over Valve's server query protocol and prints "
        "what they answer.",
        kProgramName};
    // "/path" style options would make an address that starts with "/" an option on Windows
    // only; the command line reads the same everywhere.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(kProgramName) + " " + OSTREVAN_VERSION);
    app.add_option("addresses", options.Addresses,
                   "Servers to ask: a host name or IPv4 address, and a port after \":\" "
                   "(27015 when none is given)")
        ->type_name("ADDRESS[:PORT]");
    app.add_option("-f,--file", options.Files,
                   "Read the servers from FILE, one a line (blank lines and # comments are "
                   "skipped); - reads standard input")
        ->type_name("FILE");
    app.add_flag("-p,--players", options.Players, "Ask for the player lists too");
    app.add_flag("-r,--rules", options.Rules, "Ask for the rules too");
    app.add_flag("-j,--json", options.Json, "Print JSON Lines: one object per server");
    app.add_option("-t,--timeout", options.TimeoutMs,
                   "Time to wait for each answer, in milliseconds")
        ->type_name("MS")
        ->check(CLI::Range(1, kMaxTimeoutMs))
        ->capture_default_str();
    app.add_option("--retries", options.Retries,
                   "Requests sent again to a server that has not answered in time")
        ->type_name("N")
        ->check(CLI::Range(0, kMaxRetries))
        ->capture_default_str();

    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    if (argv.empty()) {
        argv.push_back(kProgramName);
    }

    TCliParse parse;
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        parse.Text = app.help();
        parse.ExitCode = kExitAllAnswered;
        return parse;
    } catch (const CLI::CallForVersion& version) {
        parse.Text = std::string(version.what()) + "\n";
        parse.ExitCode = kExitAllAnswered;
        return parse;
    } catch (const CLI::ParseError& error) {
        parse.Text = UsageError(error.what());
        parse.ExitCode = kExitUsage;
        return parse;
    } catch (const std::exception& error) {
        parse.Text = UsageError(error.what());
        parse.ExitCode = kExitUsage;
        return parse;
    }
    if (options.Addresses.empty() && options.Files.empty()) {
        parse.Text = UsageError("no server given: name one or more ADDRESS[:PORT], or -f FILE");
        parse.ExitCode = kExitUsage;
        return parse;
    }
    parse.Options = std::move(options);
    return parse;
}

std::vector<std::string> AddressLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string_view line(bytes.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) {
            ++first;
        }
        if (first < line.size() && line[first] != '#') {
            lines.emplace_back(line);
        }
        start = end + 1;
    }
    return lines;
}

TFileRead ReadWholeFile(const std::string& path) {
    TFileRead read;
    std::string bytes;
    if (path == "-") {
        if (!ReadAll(stdin, bytes)) {
            read.Error = "cannot read standard input";
            return read;
        }
        read.Bytes = std::move(bytes);
        return read;
    }
    const TFile file(OpenForReading(path));
    if (!file) {
        read.Error = "cannot open " + path + ": " + std::strerror(errno);
        return read;
    }
    if (!ReadAll(file.get(), bytes)) {
        read.Error = "cannot read " + path + ": " + std::strerror(errno);
        return read;
    }
    read.Bytes = std::move(bytes);
    return read;
}

TBatchTarget TargetOf(const std::string& addressText) {
    THostPortText split = SplitAddressText(addressText);
    return {std::move(split.Host), split.Port.value_or(kDefaultPortText)};
}
