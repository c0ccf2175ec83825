// SPDX-License-Identifier: MIT
#include "check/CheckPlugin.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "address/HostPort.h"
#include "batch/QueryBatch.h"
#include "check/CheckRange.h"
#include "options/NumberText.h"
#include "options/OptionTable.h"
#include "report/ReportFields.h"
#include "report/ServerReport.h"
#include "report/TraceText.h"

namespace {

constexpr const char* kProgramName = "check_ostrevan";
// The command line's re-sends, inside -t.
constexpr int kRetries = 2;

TCheckResult Unknown(const std::string& why) {
    return {kCheckUnknown, "A2S UNKNOWN - " + why + "\n"};
}

// Text from the server, fit for the status line: no control character (the query library made
// them spaces already), no "|", which would start the performance data, no blanks at its ends.
std::string Cleaned(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != '|' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            out.push_back(c);
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// Every option, once: CLI11 is set up from this table and the help printed from it.
constexpr TOptionSpec kOptions[] = {
    {"--hostname", "-H", "HOST", "", "",
     "the server's host name, IPv4 address or IPv6 address (required)"},
    {"--port", "-p", "PORT", "27015", "1..65535", "its query port"},
    {"--use-ipv4", "-4", "", "", "", "ask a host name's IPv4 address alone", TOptionKind::Flag},
    {"--use-ipv6", "-6", "", "", "", "ask a host name's IPv6 address alone", TOptionKind::Flag},
    {"--timeout", "-t", "SECONDS", "10", "1ms..3600s",
     "the whole check's time, re-sends included: seconds, or with ms or s (500ms, 1.5s)"},
    {"--warning", "-w", "RANGE", "", "", "ping in milliseconds that warns"},
    {"--critical", "-c", "RANGE", "", "", "ping in milliseconds that is critical"},
    {"--players-warning", "", "RANGE", "", "", "player count that warns"},
    {"--players-critical", "", "RANGE", "", "", "player count that is critical"},
    {"--verbose", "-v", "", "", "",
     "after the status line, what happened on the wire: the trace log", TOptionKind::Flag},
    {"--help", "-h", "", "", "", "print this help", TOptionKind::Flag},
    {"--version", "-V", "", "", "", "print the version", TOptionKind::Flag},
};

std::string HelpText() {
    return "Checks a game server over Valve's server query protocol (A2S), for Nagios, Icinga\n"
           "and other monitoring that runs plugins.\n"
           "\n"
           "Usage: check_ostrevan -H HOST [OPTIONS]\n"
           "\n"
           "Options:\n" +
           OptionsHelp(kOptions, {"default", ""}) + "\nRanges and statuses: man check_ostrevan.\n";
}

// "10", "1.5": the check's time in seconds, for the status line.
std::string SecondsText(std::chrono::milliseconds time) {
    std::string text = std::to_string(time.count() / 1000);
    if (const long ms = static_cast<long>(time.count() % 1000); ms != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03ld", ms);
        text += fraction;
        text.erase(text.find_last_not_of('0') + 1);
    }
    return text;
}

// What a failure code means, for the status line.
std::string FailureWords(std::string_view code, std::chrono::milliseconds timeout) {
    if (code == "timeout") {
        return "no answer within " + SecondsText(timeout) + " s";
    }
    if (code == "refused") {
        return "the port is closed";
    }
    if (code == "truncated") {
        return "the reply was cut off";
    }
    if (code == "bad_reply" || code == "no_answer") {
        return "no readable reply";
    }
    if (code == "split_incomplete") {
        return "a split reply did not come whole";
    }
    if (code == "too_many_challenges") {
        return "the server kept challenging";
    }
    return std::string(code);
}

struct TRangeOption {
    std::string Text;
    std::optional<TCheckRange> Range;
};

}  // namespace

std::span<const TOptionSpec> CheckOptionTable() {
    return kOptions;
}

TCheckResult RunCheck(const std::vector<std::string>& args, const TNameResolver& resolver) {
    TOptionValues given(kOptions);
    if (const std::optional<std::string> error = given.Read(args)) {
        return Unknown(*error);
    }
    if (std::optional<THelpAnswer> answer = AnswerHelpOrVersion(given, kProgramName, HelpText)) {
        // UNKNOWN, as the guidelines' plugins end after their help or version.
        return {kCheckUnknown, std::move(answer->Text)};
    }
    const std::optional<std::string> host = given.Last("--hostname");
    if (!host) {
        return Unknown("-H (--hostname) names the server to check: it is required");
    }
    // One message for a bad number or time, whichever way it is bad; ranges are the table's.
    const TOptionNumber<std::int64_t> port = WholeNumberOption(given, "--port");
    if (port.Bad) {
        return Unknown("-p (--port): '" + *given.Last("--port") +
                       "' is not a port from 1 to 65535");
    }
    const TOptionNumber<std::chrono::milliseconds> timeout =
        DurationOption(given, "--timeout", TBareUnit::Seconds);
    if (timeout.Bad) {
        const auto [low, high] = RangeEnds(given.Spec("--timeout"));
        return Unknown("-t (--timeout): '" + *given.Last("--timeout") + "' is not a time from " +
                       std::string(low) + " to " + std::string(high) +
                       " (seconds, or 500ms, 1.5s)");
    }
    TRangeOption pingWarning{given.Last("--warning").value_or(""), {}};
    TRangeOption pingCritical{given.Last("--critical").value_or(""), {}};
    TRangeOption playersWarning{given.Last("--players-warning").value_or(""), {}};
    TRangeOption playersCritical{given.Last("--players-critical").value_or(""), {}};
    for (auto [option, name] : {std::pair{&pingWarning, "-w"}, std::pair{&pingCritical, "-c"},
                                std::pair{&playersWarning, "--players-warning"},
                                std::pair{&playersCritical, "--players-critical"}}) {
        if (option->Text.empty()) {
            continue;
        }
        option->Range = ParseCheckRange(option->Text);
        if (!option->Range) {
            return Unknown(std::string(name) + ": '" + option->Text +
                           "' is not a range (10, 10:, ~:10, 10:20, @10:20)");
        }
    }

    // -4 and -6: the family of a host name's address, as the guidelines name them.
    const bool ipv4 = given.Flag("--use-ipv4");
    const bool ipv6 = given.Flag("--use-ipv6");
    if (ipv4 && ipv6) {
        return Unknown("-4 and -6 exclude each other");
    }
    const std::optional<TAddressFamily> family = ipv4   ? std::optional(TAddressFamily::IPv4)
                                                 : ipv6 ? std::optional(TAddressFamily::IPv6)
                                                        : std::nullopt;
    const bool verbose = given.Flag("--verbose");

    TBatchOptions options;
    options.Query.TimeoutMs = static_cast<int>(timeout.Value->count());
    options.Query.Retries = kRetries;
    options.ServerBudgetMs = static_cast<int>(timeout.Value->count());
    options.Trace = verbose;
    // A text that no DNS name can be is no address either: it goes to no resolver.
    TTargetRules rules = MonitoringRules();
    rules.DefaultPort = static_cast<std::uint16_t>(*port.Value);
    const TTargetReading target = ReadHostAndPort(TrimBlanks(*host), std::nullopt, rules);
    if (!target.Ok()) {
        return Unknown("not an address a query can go to: " + *host);
    }
    if (family && target.Host.Address && target.Host.Address->Family() != *family) {
        return Unknown(std::string(ipv4 ? "-4" : "-6") + ": " + *host + " is an IPv" +
                       (ipv4 ? "6" : "4") + " address");
    }
    TQueryBatch batch(options);
    if (family) {
        // Only the addresses of that family count; a name with none is not found. By value: a
        // look-up that outlives its bound ends on its own thread after this returns.
        batch.SetResolver([resolver, family](const std::string& name,
                                             std::chrono::steady_clock::time_point deadline) {
            TResolveOutcome outcome = resolver(name, deadline);
            std::erase_if(outcome.Addresses,
                          [&](const TIpAddress& a) { return a.Family() != *family; });
            if (outcome.Status == TResolveStatus::Found && outcome.Addresses.empty()) {
                outcome.Status = TResolveStatus::NotFound;
            }
            return outcome;
        });
    } else {
        batch.SetResolver(resolver);
    }
    TBatchOutcomePtr outcome;
    try {
        batch.Run({TBatchTarget::Of(target)},
                  [&](std::size_t, const TBatchOutcomePtr& done) { outcome = done; });
    } catch (const std::exception& error) {
        return Unknown(error.what());
    }
    if (!outcome) {
        return Unknown("the query did not run");
    }
    // With -v, the trace log follows the status line, as the guidelines' long output does.
    const auto traced = [&](TCheckResult result) {
        if (verbose && outcome->Trace) {
            result.Output += TraceText(*outcome->Trace);
        }
        return result;
    };
    const std::string where = HostPortText(*host, static_cast<std::uint16_t>(*port.Value));
    // Decoded once; the status line's fields are the field table's.
    const TServerReport report = DecodeOutcome({}, outcome);
    if (report.Error) {
        const std::string_view code = ErrorCode(*report.Error);
        if (code == "host_not_found") {
            return Unknown("host not found: " + *host);
        }
        if (code == "bad_address") {
            return Unknown("not an address a query can go to: " + *host);
        }
        return traced({kCheckCritical, "A2S CRITICAL - " + where + ": " + std::string(code) + " (" +
                                           FailureWords(code, *timeout.Value) + ")\n"});
    }
    const auto text = [&report](std::string_view key) {
        std::string value;
        AppendPlainValue(value, FindReportField(key)->Value(report));
        return Cleaned(value);
    };
    const auto count = [&report](std::string_view key) {
        const TFieldValue value = FindReportField(key)->Value(report);
        const auto* number = std::get_if<std::uint64_t>(&value);
        return number ? *number : 0;
    };
    const std::uint64_t players = count("players");
    const std::uint64_t maxPlayers = count("max_players");
    const std::optional<std::chrono::nanoseconds> ping = outcome->Info->Ping();
    const double pingMs = ping ? std::chrono::duration<double, std::milli>(*ping).count() : 0;

    int status = kCheckOk;
    const auto judge = [&status](const TRangeOption& warning, const TRangeOption& critical,
                                 double value) {
        if (critical.Range && critical.Range->Alerts(value)) {
            status = kCheckCritical;
        } else if (warning.Range && warning.Range->Alerts(value) && status == kCheckOk) {
            status = kCheckWarning;
        }
    };
    // Every answer is judged on its time: the ping, or where no exchange could be placed, the
    // time from the first send to the answer, which is never shorter than the round trip.
    const double answeredMs =
        std::chrono::duration<double, std::milli>(outcome->Info->AnsweredAfter()).count();
    judge(pingWarning, pingCritical, ping ? pingMs : answeredMs);
    judge(playersWarning, playersCritical, static_cast<double>(players));

    static constexpr const char* kStatusWords[] = {"OK", "WARNING", "CRITICAL"};
    std::string line =
        std::string("A2S ") + kStatusWords[status] + " - " + text("name") + ", " + text("map") +
        ", " + std::to_string(players) + "/" + std::to_string(maxPlayers) + " players, ping " +
        (ping ? Milliseconds(pingMs) + " ms"
              : "unknown (answered " + Milliseconds(answeredMs) + " ms after the first send)");
    line += " | players=" + std::to_string(players) + ";" + playersWarning.Text + ";" +
            playersCritical.Text + ";0;" + std::to_string(maxPlayers);
    if (ping) {
        const auto toSeconds = [](const TRangeOption& option) {
            return option.Range ? option.Range->Scaled(0.001) : std::string();
        };
        line += " ping=" + Seconds(pingMs / 1000) + "s;" + toSeconds(pingWarning) + ";" +
                toSeconds(pingCritical) + ";0";
    }
    return traced({status, line + "\n"});
}
