// SPDX-License-Identifier: MIT
#include "QueryProgram.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "CliJson.h"
#include "CliOptions.h"
#include "CliReport.h"
#include "QueryBatch.h"
#include "SocketApi.h"

namespace {

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) != 0;
#endif
}

// The reports of ten thousand servers are megabytes: into a pipe or a file they go in large
// writes, not a few kilobytes at a time. Someone watching a terminal sees each server as it
// is finished.
constexpr std::size_t kOutputChunk = 256 * 1024;

}  // namespace

bool CouldBeHostName(const std::string& name) {
    constexpr std::size_t kMaxName = 253;
    constexpr std::size_t kMaxLabel = 63;
    if (name.empty() || name.size() > kMaxName) {
        return false;
    }
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > kMaxLabel) {
            return false;
        }
    }
    return true;
}

int RunQueryProgram(const std::vector<std::string>& args) {
    TCliParse parse = ParseCliOptions(args);
    if (!parse.Options) {
        Write(parse.ExitCode == kExitUsage ? stderr : stdout, parse.Text);
        return parse.ExitCode;
    }
    TCliOptions& options = *parse.Options;

    // Every file is read before anything is sent: an unreadable one is a usage error.
    std::vector<std::string> addresses = std::move(options.Addresses);
    for (const std::string& path : options.Files) {
        TFileRead read = ReadWholeFile(path);
        if (!read.Bytes) {
            Write(stderr, "ostrevan-query: " + read.Error + "\n");
            return kExitUsage;
        }
        for (std::string& line : AddressLines(*read.Bytes)) {
            addresses.push_back(std::move(line));
        }
    }

    std::vector<TBatchTarget> targets;
    targets.reserve(addresses.size());
    for (const std::string& address : addresses) {
        targets.push_back(TargetOf(address));
    }

    TBatchOptions batchOptions;
    batchOptions.Query.TimeoutMs = options.TimeoutMs;
    batchOptions.Query.Retries = options.Retries;
    batchOptions.Players = options.Players;
    batchOptions.Rules = options.Rules;
    TQueryBatch batch(batchOptions);
    // A text that no DNS name can be (Cyrillic, a space, 100 KB of it) is not sent to the
    // resolver: it would only be refused there, after a round trip to the name server.
    batch.SetHostLookup([](const std::string& name) -> std::optional<TIpAddress> {
        if (!CouldBeHostName(name)) {
            return std::nullopt;
        }
        return SocketApi::LookupHostName(name);
    });

    const std::size_t chunk = IsTerminal(stdout) ? 0 : kOutputChunk;
    std::string output;
    output.reserve(chunk + 64 * 1024);
    // Outcomes come as servers finish; each is worded at once and printed in the order given.
    std::vector<std::optional<std::string>> worded(addresses.size());
    std::size_t printed = 0;
    bool allAnswered = true;
    try {
        batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& batchOutcome) {
            const TServerOutcome outcome =
                DecodeOutcome(std::move(addresses[index]), TBatchOutcome(*batchOutcome));
            allAnswered = AllAnswered(outcome, options) && allAnswered;
            std::string& text = worded[index].emplace();
            if (options.Json) {
                AppendJsonReport(text, outcome, options);
            } else {
                if (index > 0) {
                    text.push_back('\n');  // a blank line between servers
                }
                text += TextReport(outcome, options);
            }
            for (; printed < worded.size() && worded[printed]; ++printed) {
                output += *worded[printed];
                worded[printed].reset();
            }
            if (output.size() >= chunk) {
                Write(stdout, output);
                std::fflush(stdout);
                output.clear();
            }
        });
    } catch (const std::exception& error) {
        Write(stdout, output);
        std::fflush(stdout);
        Write(stderr, std::string("ostrevan-query: ") + error.what() + "\n");
        return kExitSomeUnanswered;
    }
    Write(stdout, output);
    if (std::fflush(stdout) != 0) {
        return kExitSomeUnanswered;
    }
    return allAnswered ? kExitAllAnswered : kExitSomeUnanswered;
}
