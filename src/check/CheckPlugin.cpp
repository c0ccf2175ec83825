// SPDX-License-Identifier: MIT
#include "check/CheckPlugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <tuple>
#include <variant>

#include "address/HostPort.h"
#include "batch/QueryBatch.h"
#include "check/CheckGame.h"
#include "check/CheckRange.h"
#include "check/CheckText.h"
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
    // A message that echoes what it was given (an option library's, a resolver's) is cut too.
    return {kCheckUnknown, FittedOutput("A2S UNKNOWN - " + why + "\n", {})};
}

// Text from the server, fit for the status line: no control character (the query library made
// them spaces already), no "|", which would start the performance data, no blanks at its ends.
std::string Cleaned(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
        // negative and would be dropped as control characters.
        if (c != '|' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            out.push_back(c);
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    // Nothing but spaces, or nothing at all, gives an empty text. This return also keeps npos out
    // of the substr below.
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

// Six decimals of a second keep the same microsecond step as three decimals of a millisecond: a
// ping of 12.346 ms is written 0.012346.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// Every option, once: CLI11 is set up from this table and the help printed from it.
constexpr TOptionSpec kOptions[] = {
    {"--hostname", "-H", "HOST", "", "",
     "the server's host name, IPv4 address or IPv6 address, with :PORT or without "
     "(required)"},
    {"--port", "-p", "PORT", "27015", "1..65535",
     "its query port; without it, --game's query port"},
    {"--game", "", "NAME", "", "",
     "the game: its query port where -p is not given, its reply read as that game's, the game "
     "named on the status line; --game list lists the games"},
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

// The option lines are generated from kOptions, so a new entry there appears in the help without a
// change here.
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
    // Whole seconds skip the trimming, which would otherwise cut "10" down to "1". The padding to
    // three digits keeps the place value: 1050 ms gives "1.050", then "1.05". Some digit after the
    // point is not zero here, so the trimming stops before it reaches the point.
    if (const long ms = static_cast<long>(time.count() % 1000); ms != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03ld", ms);
        text += fraction;
        text.erase(text.find_last_not_of('0') + 1);
    }
    return text;
}

// A threshold option in two forms: the text as typed, which goes into messages and the players'
// performance data, and the parsed range, which judges values. Range stays empty when the option
// was not given, and then it raises no alert.
struct TRangeOption {
    std::string Text;
    std::optional<TCheckRange> Range;
};

// What the options ask for, read and checked.
struct TCheckSettings {
    std::string Host;  // as -H gave it
    std::uint16_t Port = 0;
    std::chrono::milliseconds Timeout{};
    TRangeOption PingWarning;
    TRangeOption PingCritical;
    TRangeOption PlayersWarning;
    TRangeOption PlayersCritical;
    std::optional<TAddressFamily> Family;  // -4 or -6
    bool Verbose = false;
    const TGame* Game = nullptr;  // --game
    bool PortGiven = false;       // -p, which -H's own port must agree with
};

// --game: its row; or the result that ends the check there:
// the list of games, or the UNKNOWN of a name that is no game's.
std::optional<TCheckResult> ReadGame(const TOptionValues& given, TCheckSettings& settings) {
    const std::optional<std::string> name = given.Last("--game");
    if (!name) {
        return std::nullopt;
    }
    if (*name == "list") {
        // UNKNOWN, as after the help: a run that checks nothing.
        return TCheckResult{kCheckUnknown, GameListText()};
    }
    settings.Game = GameByShortName(*name);
    if (settings.Game == nullptr) {
        return Unknown("--game: no game is called '" + EchoedText(*name) +
                       "' (--game list lists them)");
    }
    return std::nullopt;
}

// The settings, or the result that ends the check before anything is sent: the help, the
// version, or a usage error.
std::variant<TCheckSettings, TCheckResult> ReadSettings(const std::vector<std::string>& args) {
    TOptionValues given(kOptions);
    if (const std::optional<std::string> error = given.Read(args)) {
        return Unknown(*error);
    }
    if (std::optional<THelpAnswer> answer = AnswerHelpOrVersion(given, kProgramName, HelpText)) {
        // UNKNOWN, as the guidelines' plugins end after their help or version.
        return TCheckResult{kCheckUnknown, std::move(answer->Text)};
    }
    TCheckSettings settings;
    if (std::optional<TCheckResult> ended = ReadGame(given, settings)) {
        return std::move(*ended);
    }
    const std::optional<std::string> host = given.Last("--hostname");
    if (!host) {
        return Unknown("-H (--hostname) names the server to check: it is required");
    }
    settings.Host = *host;
    // One message for a bad number or time, whichever way it is bad; ranges are the table's.
    const TOptionNumber<std::int64_t> port = WholeNumberOption(given, "--port");
    if (port.Bad) {
        return Unknown("-p (--port): '" + EchoedText(*given.Last("--port")) +
                       "' is not a port from 1 to 65535");
    }
    settings.PortGiven = given.Has("--port");
    // Without -p, --game's query port.
    settings.Port = settings.Game != nullptr && !given.Has("--port")
                        ? settings.Game->QueryPort
                        : static_cast<std::uint16_t>(*port.Value);
    const TOptionNumber<std::chrono::milliseconds> timeout =
        DurationOption(given, "--timeout", TBareUnit::Seconds);
    if (timeout.Bad) {
        const auto [low, high] = RangeEnds(given.Spec("--timeout"));
        return Unknown("-t (--timeout): '" + EchoedText(*given.Last("--timeout")) +
                       "' is not a time from " + std::string(low) + " to " + std::string(high) +
                       " (seconds, or 500ms, 1.5s)");
    }
    settings.Timeout = *timeout.Value;
    for (auto [option, name, row] :
         {std::tuple{&settings.PingWarning, "-w", "--warning"},
          std::tuple{&settings.PingCritical, "-c", "--critical"},
          std::tuple{&settings.PlayersWarning, "--players-warning", "--players-warning"},
          std::tuple{&settings.PlayersCritical, "--players-critical", "--players-critical"}}) {
        option->Text = given.Last(row).value_or("");
        if (option->Text.empty()) {
            continue;
        }
        option->Range = ParseCheckRange(option->Text);
        if (!option->Range) {
            return Unknown(std::string(name) + ": '" + EchoedText(option->Text) +
                           "' is not a range (10, 10:, ~:10, 10:20, @10:20)");
        }
    }
    // -4 and -6: the family of a host name's address, as the guidelines name them.
    const bool ipv4 = given.Flag("--use-ipv4");
    const bool ipv6 = given.Flag("--use-ipv6");
    if (ipv4 && ipv6) {
        return Unknown("-4 and -6 exclude each other");
    }
    settings.Family = ipv4   ? std::optional(TAddressFamily::IPv4)
                      : ipv6 ? std::optional(TAddressFamily::IPv6)
                             : std::nullopt;
    settings.Verbose = given.Flag("--verbose");
    return settings;
}

// Why -H names no server, in words: its reason, the text echoed.
std::string BadHostText(const std::string& host, TAddressFault fault) {
    return "not an address a query can go to: " + EchoedText(host) + " (" +
           std::string(AddressReasonEnglish(fault)) + ")";
}

// -H's server, read once (HOST, HOST:PORT, [V6]:PORT; a port in the text must agree with -p),
// or the UNKNOWN of a text that names none. The port asked is then the settings'.
std::variant<TBatchTarget, TCheckResult> ReadServer(TCheckSettings& settings) {
    // A text that no DNS name can be is no address either: it goes to no resolver.
    const TTargetReading target = ReadTarget(settings.Host, PluginRules(settings.Port));
    if (target.Fault == TAddressFault::BadPort || target.Fault == TAddressFault::PortRange) {
        return Unknown("-H (--hostname): '" + EchoedText(target.PortText) +
                       "' is not a port from 1 to 65535");
    }
    if (!target.Ok()) {
        return Unknown(BadHostText(settings.Host, target.Fault));
    }
    if (!target.PortText.empty() && settings.PortGiven && target.Port != settings.Port) {
        return Unknown("-H names port " + std::to_string(target.Port) + " and -p port " +
                       std::to_string(settings.Port) + ": give the port once");
    }
    settings.Port = target.Port;
    if (!target.PortText.empty()) {
        // The host alone from here on: the messages name it with the port.
        settings.Host = std::string(SplitHostPort(TrimBlanks(settings.Host)).Written);
    }
    if (settings.Family && target.Host.Address &&
        target.Host.Address->Family() != *settings.Family) {
        const bool ipv4 = *settings.Family == TAddressFamily::IPv4;
        return Unknown(std::string(ipv4 ? "-4" : "-6") + ": " + EchoedText(settings.Host) +
                       " is an IPv" + (ipv4 ? "6" : "4") + " address");
    }
    return TBatchTarget::Of(target);
}

// The server asked, with -4's or -6's resolver; its outcome, or the UNKNOWN of a query that could
// not run.
std::variant<TBatchOutcomePtr, TCheckResult> AskServer(const TCheckSettings& settings,
                                                       const TBatchTarget& target,
                                                       const TNameResolver& resolver) {
    TBatchOptions options;
    options.Query.TimeoutMs = static_cast<int>(settings.Timeout.count());
    options.Query.Retries = kRetries;
    options.ServerBudgetMs = static_cast<int>(settings.Timeout.count());
    options.Trace = settings.Verbose;
    TQueryBatch batch(options);
    if (const std::optional<TAddressFamily> family = settings.Family) {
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
        batch.Run({target}, [&](std::size_t, const TBatchOutcomePtr& done) { outcome = done; });
    } catch (const std::exception& error) {
        return Unknown(error.what());
    }
    if (!outcome) {
        return Unknown("the query did not run");
    }
    return outcome;
}

// The status line of a server that answered: judged on its ping and its players by the ranges.
// `game`, where given, heads it.
TCheckResult AnsweredResult(const TCheckSettings& settings, const TBatchOutcome& outcome,
                            const TServerReport& report, const TGame* game) {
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
    const std::optional<std::chrono::nanoseconds> ping = outcome.Info->Ping();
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
        std::chrono::duration<double, std::milli>(outcome.Info->AnsweredAfter()).count();
    judge(settings.PingWarning, settings.PingCritical, ping ? pingMs : answeredMs);
    judge(settings.PlayersWarning, settings.PlayersCritical, static_cast<double>(players));

    static constexpr const char* kStatusWords[] = {"OK", "WARNING", "CRITICAL"};
    const std::string head =
        std::string("A2S ") + kStatusWords[status] + " - " +
        (game != nullptr ? std::string(game->DisplayName) + ": " : std::string());
    const std::string tail =
        ", " + std::to_string(players) + "/" + std::to_string(maxPlayers) + " players, ping " +
        (ping ? Milliseconds(pingMs) + " ms"
              : "unknown (answered " + Milliseconds(answeredMs) + " ms after the first send)");
    std::string perfdata = " | players=" + std::to_string(players) + ";" +
                           settings.PlayersWarning.Text + ";" + settings.PlayersCritical.Text +
                           ";0;" + std::to_string(maxPlayers);
    if (ping) {
        const auto toSeconds = [](const TRangeOption& option) {
            return option.Range ? option.Range->Scaled(0.001) : std::string();
        };
        perfdata += " ping=" + Seconds(pingMs / 1000) + "s;" + toSeconds(settings.PingWarning) +
                    ";" + toSeconds(settings.PingCritical) + ";0";
    }
    // The perfdata is never cut: the server's name and map give way, each to half of what is
    // left where both are long, the shorter's leftover to the other.
    const std::string name = text("name");
    const std::string map = text("map");
    const std::size_t fixed = head.size() + 2 + tail.size() + perfdata.size() + 1;
    const std::size_t room = kCheckOutputBytes > fixed ? kCheckOutputBytes - fixed : 0;
    const std::size_t mapRoom =
        std::min(map.size(), std::max(room / 2, room - std::min(room, name.size())));
    const std::string shortMap = ShortenedText(map, mapRoom);
    const std::string shortName = ShortenedText(name, room - shortMap.size());
    const std::string line = head + shortName + ", " + shortMap + tail + perfdata;
    return {status, line + "\n"};
}

}  // namespace

// The span points at a constant of static storage, so it stays valid for the whole run.
std::span<const TOptionSpec> CheckOptionTable() {
    return kOptions;
}

TCheckResult FailureResult(TOutcomeError error, const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds timeout, const std::string& hint) {
    const std::string shown = EchoedText(host);
    const auto critical = [&](const std::string& words) {
        return TCheckResult{kCheckCritical, "A2S CRITICAL - " + HostPortText(shown, port) + ": " +
                                                std::string(ErrorCode(error)) + " (" + words +
                                                ")\n"};
    };
    // Where a server that says nothing may be answering instead.
    const std::string elsewhere = hint.empty() ? std::string() : "; " + hint;
    // No default: a new code is a compiler's warning here until its status is chosen.
    switch (error) {
        // The server was asked and did not answer as a server should: for the monitor it is down.
        case TOutcomeError::Timeout:
            return critical("no answer within " + SecondsText(timeout) + " s" + elsewhere);
        case TOutcomeError::Refused:
            return critical("the port is closed" + elsewhere);
        case TOutcomeError::Truncated:
            return critical("the reply was cut off");
        case TOutcomeError::BadReply:
        case TOutcomeError::NoAnswer:
            return critical("no readable reply");
        case TOutcomeError::SplitIncomplete:
            return critical("a split reply did not come whole");
        case TOutcomeError::TooManyChallenges:
            return critical("the server kept challenging");
        case TOutcomeError::SplitHeaderShort:
            return critical("a split reply's first fragment was too short for its header");
        case TOutcomeError::DecompressFailed:
            return critical("a compressed reply did not decompress");
        case TOutcomeError::ChecksumMismatch:
            return critical("a compressed reply's checksum was wrong");
        // The server was never asked, or not to the end: the plugin could not check it, and
        // says nothing of its state.
        case TOutcomeError::HostNotFound:
            return Unknown("host not found: " + shown);
        case TOutcomeError::LookupTimeout:
            return Unknown("the look-up of " + shown + " took longer than " + SecondsText(timeout) +
                           " s");
        case TOutcomeError::BadAddress:
            return Unknown(BadHostText(host, ReadTarget(host, PluginRules(port)).Fault));
        case TOutcomeError::BadPort:
            return Unknown("not a port a query can go to: " + std::to_string(port));
        case TOutcomeError::Interrupted:
            return Unknown("the check was interrupted before " + HostPortText(shown, port) +
                           " answered");
    }
    return Unknown("no status for outcome " + std::to_string(static_cast<int>(error)));
}

TCheckResult RunCheck(const std::vector<std::string>& args, const TNameResolver& resolver) {
    std::variant<TCheckSettings, TCheckResult> read = ReadSettings(args);
    if (auto* ended = std::get_if<TCheckResult>(&read)) {
        return std::move(*ended);
    }
    auto& settings = std::get<TCheckSettings>(read);
    std::variant<TBatchTarget, TCheckResult> server = ReadServer(settings);
    if (auto* ended = std::get_if<TCheckResult>(&server)) {
        return std::move(*ended);
    }
    std::variant<TBatchOutcomePtr, TCheckResult> asked =
        AskServer(settings, std::get<TBatchTarget>(server), resolver);
    if (auto* ended = std::get_if<TCheckResult>(&asked)) {
        return std::move(*ended);
    }
    const TBatchOutcomePtr& outcome = std::get<TBatchOutcomePtr>(asked);
    // Decoded once; the status line's fields are the field table's.
    TServerReport report = DecodeOutcome({}, outcome);
    // The game is named where --game asks for games, by what the reply says it is.
    const TGame* answering = report.Info ? AnsweringGame(*report.Info, settings.Game) : nullptr;
    TCheckResult result =
        report.Error ? FailureResult(*report.Error, settings.Host, settings.Port, settings.Timeout,
                                     QueryPortHintText(settings.Port, settings.Game))
                     : AnsweredResult(settings, *outcome, report,
                                      settings.Game != nullptr ? answering : nullptr);
    // With -v, the trace log follows the status line, as the guidelines' long output does; a
    // server that was never asked has none.
    // Within what a monitor reads: the status line first, then as much of the trace as fits.
    result.Output =
        FittedOutput(result.Output, settings.Verbose && outcome->Trace ? TraceText(*outcome->Trace)
                                                                       : std::string());
    return result;
}
