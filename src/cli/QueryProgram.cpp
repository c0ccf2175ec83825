#include "QueryProgram.h"

#include <cstdio>
#include <exception>

#include "CliJson.h"
#include "CliOptions.h"
#include "CliReport.h"
#include "QueryBatch.h"
#include "SocketApi.h"

namespace {

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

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
    batch.SetHostLookup([](const std::string& name) -> std::optional<std::uint32_t> {
        if (!CouldBeHostName(name)) {
            return std::nullopt;
        }
        return SocketApi::LookupHostName(name);
    });

    bool allAnswered = true;
    try {
        batch.Run(targets, [&](std::size_t index, TBatchOutcome&& batchOutcome) {
            const TServerOutcome outcome =
                DecodeOutcome(std::move(addresses[index]), std::move(batchOutcome));
            allAnswered = AllAnswered(outcome, options) && allAnswered;
            if (options.Json) {
                Write(stdout, JsonReport(outcome, options));
            } else {
                if (index > 0) {
                    Write(stdout, "\n");  // a blank line between servers
                }
                Write(stdout, TextReport(outcome, options));
            }
        });
    } catch (const std::exception& error) {
        std::fflush(stdout);
        Write(stderr, std::string("ostrevan-query: ") + error.what() + "\n");
        return kExitSomeUnanswered;
    }
    if (std::fflush(stdout) != 0) {
        return kExitSomeUnanswered;
    }
    return allAnswered ? kExitAllAnswered : kExitSomeUnanswered;
}
