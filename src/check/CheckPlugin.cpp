// SPDX-License-Identifier: MIT
#include "CheckPlugin.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <optional>

#include "CheckRange.h"
#include "OutcomeCode.h"
#include "QueryBatch.h"
#include "ServerInfo.h"
#include "TraceText.h"

#ifndef OSTREVAN_VERSION
#define OSTREVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgramName = "check_ostrevan";
// The command line's re-sends, inside -t.
constexpr int kRetries = 2;

TCheckResult Unknown(const std::string& why) {
    return {kCheckUnknown, "A2S UNKNOWN - " + why + "\n"};
}

// Text from the server, fit for the status line: no control character (the query library made
// them spaces already), no "|", which would start the performance data, no blanks at its ends.
std::string Cleaned(const std::optional<std::string>& text) {
    std::string out;
    for (const char c : text.value_or("")) {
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

// What a failure code means, for the status line.
std::string FailureWords(std::string_view code, int timeoutS) {
    if (code == "timeout") {
        return "no answer within " + std::to_string(timeoutS) + " s";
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

TCheckResult RunCheck(const std::vector<std::string>& args, const TFamilyLookup& lookup) {
    std::string host;
    bool ipv4 = false;
    bool ipv6 = false;
    int port = 27015;
    int timeoutS = 10;
    int verbose = 0;
    TRangeOption pingWarning, pingCritical, playersWarning, playersCritical;

    CLI::App app{
        "Checks a game server over Valve's server query protocol (A2S), for Nagios, "
        "Icinga and other monitoring that runs plugins.",
        kProgramName};
    app.allow_windows_style_options(false);
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + OSTREVAN_VERSION);
    app.add_option("-H,--hostname", host, "The server's host name or IP address")->required();
    app.add_option("-p,--port", port, "Its query port")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_flag("-4,--use-ipv4", ipv4, "A host name's IPv4 address");
    app.add_flag("-6,--use-ipv6", ipv6, "A host name's IPv6 address")->excludes("-4");
    app.add_option("-t,--timeout", timeoutS, "Seconds for the whole check, re-sends included")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("-w,--warning", pingWarning.Text, "Ping in milliseconds that warns")
        ->type_name("RANGE");
    app.add_option("-c,--critical", pingCritical.Text, "Ping in milliseconds that is critical")
        ->type_name("RANGE");
    app.add_option("--players-warning", playersWarning.Text, "Player count that warns")
        ->type_name("RANGE");
    app.add_option("--players-critical", playersCritical.Text, "Player count that is critical")
        ->type_name("RANGE");
    app.add_flag("-v,--verbose", verbose,
                 "After the status line, what happened on the wire: the trace log");
    std::vector<std::string> argv(args.rbegin(), args.rend() - 1);
    try {
        app.parse(argv);
    } catch (const CLI::CallForHelp&) {
        return {kCheckUnknown, app.help()};
    } catch (const CLI::CallForVersion&) {
        return {kCheckUnknown, std::string(kProgramName) + " " + OSTREVAN_VERSION + "\n"};
    } catch (const CLI::ParseError& error) {
        return Unknown(error.what());
    }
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

    std::optional<TAddressFamily> family;
    if (ipv4 || ipv6) {
        family = ipv4 ? TAddressFamily::IPv4 : TAddressFamily::IPv6;
        const THostKind kind = ReadHostText(host).Kind;
        if ((kind == THostKind::IPv4 && ipv6) || (kind == THostKind::IPv6 && ipv4)) {
            return Unknown(std::string(ipv4 ? "-4" : "-6") + ": " + host + " is an IPv" +
                           (ipv4 ? "6" : "4") + " address");
        }
    }

    TBatchOptions options;
    options.Query.TimeoutMs = timeoutS * 1000;
    options.Query.Retries = kRetries;
    options.ServerBudgetMs = timeoutS * 1000;
    options.Trace = verbose > 0;
    TQueryBatch batch(options);
    // By value: a look-up that outlives its bound ends on its own thread after this returns.
    batch.SetHostLookup([lookup, family](const std::string& name) { return lookup(name, family); });
    TBatchOutcomePtr outcome;
    try {
        batch.Run({{host, std::to_string(port)}},
                  [&](std::size_t, const TBatchOutcomePtr& done) { outcome = done; });
    } catch (const std::exception& error) {
        return Unknown(error.what());
    }
    if (!outcome) {
        return Unknown("the query did not run");
    }
    // With -v, the trace log follows the status line, as the guidelines' long output does.
    const auto traced = [&](TCheckResult result) {
        if (verbose > 0 && outcome->Trace) {
            result.Output += TraceText(*outcome->Trace);
        }
        return result;
    };
    const std::string where =
        (host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host) +
        ":" + std::to_string(port);
    if (const std::optional<std::string_view> code = InformationError(*outcome)) {
        if (*code == "host_not_found") {
            return Unknown("host not found: " + host);
        }
        if (*code == "bad_address") {
            return Unknown("not an address a query can go to: " + host);
        }
        return traced({kCheckCritical, "A2S CRITICAL - " + where + ": " + std::string(*code) +
                                           " (" + FailureWords(*code, timeoutS) + ")\n"});
    }

    const TServerInfo info = DecodeReply(outcome->Info->Reply());
    const unsigned players = PlayerCount(info).value_or(0);
    const unsigned maxPlayers = MaxPlayerCount(info).value_or(0);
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
    judge(playersWarning, playersCritical, players);

    static constexpr const char* kStatusWords[] = {"OK", "WARNING", "CRITICAL"};
    std::string line =
        std::string("A2S ") + kStatusWords[status] + " - " + Cleaned(info.Name) + ", " +
        Cleaned(info.Map) + ", " + std::to_string(players) + "/" + std::to_string(maxPlayers) +
        " players, ping " +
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
