// SPDX-License-Identifier: MIT
#include "exporter/ExporterOptions.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "address/HostPort.h"
#include "exporter/ProbeTarget.h"
#include "http/WebConfig.h"
#include "options/NumberText.h"
#include "options/OptionTable.h"

namespace {

// Turns the command line into a TExporterConfig and reads the targets file's text into a list of
// servers. The option table feeds the parsing, the help and the range ends quoted in messages, and
// ParseExporterOptions passes the values read from it through three readers that fill one local
// configuration. The first complaint ends the parse as a usage error, and the configuration
// reaches the caller only when everything was accepted. Files named by options are only noted
// during the parse: the caller opens them afterwards, the targets file through ReadTargetsFile.
constexpr const char* kProgramName = "ostrevan-exporter";
// The operator's own list, read whole: a bound well above any real one.
constexpr std::size_t kMaxTargetsFileBytes = 64 * 1024 * 1024;

// Every option, once: CLI11 is set up from this table and the help printed from it.
constexpr TOptionSpec kOptions[] = {
    {"--web.listen-address", "", "ADDRESS:PORT", "127.0.0.1:9917", "",
     "where to listen for HTTP (repeatable); an IPv6 address goes in brackets, :PORT is every "
     "address",
     TOptionKind::Repeatable, "--listen"},
    {"--web.systemd-socket", "", "", "", "",
     "serve the sockets systemd passes (socket activation) instead of the listen addresses",
     TOptionKind::Flag},
    {"--web.config.file", "", "FILE", "", "",
     "TLS and basic authentication (tls_server_config, basic_auth_users)"},
    {"--web.max-connections", "", "N", "512", "2..65536",
     "HTTP connections at once, half of them at most from one address"},
    {"--web.read-timeout", "", "SECONDS", "10", "1..3600s",
     "how long a connection may take to send a whole request", TOptionKind::Value,
     "--idle-timeout"},
    {"--web.read-header-timeout", "", "SECONDS", "5", "1..3600s",
     "how long a connection may take to send its request line and headers"},
    {"--web.route-prefix", "", "PATH", "", "",
     "every page served under this path; default: the external URL's path"},
    {"--web.external-url", "", "URL", "", "",
     "the URL the exporter is reached at (behind a proxy): the pages' links follow its path"},
    {"--log.level", "", "LEVEL", "info", "",
     "log events of this level or above: debug, info, "
     "warn, error"},
    {"--log.format", "", "FORMAT", "logfmt", "",
     "log lines as logfmt or as JSON objects: logfmt, "
     "json"},
    {"--allow", "", "CIDR", "", "",
     "a network that /probe may ask (repeatable); none: /probe answers 403",
     TOptionKind::Repeatable},
    {"--timeout", "", "SECONDS", "1", "1ms..3600s",
     "a probe's time, all its questions and re-sends together"},
    {"--timeout-offset", "", "SECONDS", "0.1", "0..3600s",
     "taken from the scraper's X-Prometheus-Scrape-Timeout-Seconds"},
    {"--retries", "", "N", "2", "0..10", "re-sends of each request within a probe's time"},
    {"--targets", "-f", "FILE", "", "", "servers that /metrics asks, one HOST[:PORT] a line"},
    {"--min-interval", "", "SECONDS", "5", "0..3600s",
     "how long the targets' results serve every scrape before they are asked again"},
    {"--targets.rate", "", "PACKETS_PER_SECOND", "", "1..10000000",
     "at most this many requests a second in a batch of the targets, re-sends included, evenly "
     "spaced; none: as fast as the answers are taken in"},
    {"--players", "", "", "", "", "also ask for the players: a2s_player_* series",
     TOptionKind::Flag},
    {"--max-player-series", "", "N", "128", "0..4096", "players shown per server with --players"},
    {"--max-mod-series", "", "N", "100", "0..4096",
     "mods shown per server where a module asks for Bohemia's rules"},
    {"--max-probes", "", "N", "64", "1..4096", "probes at once; beyond them, 503"},
    {"--history.limit", "", "N", "100", "0..10000",
     "recent probes kept with their logs for the index page"},
    {"--config.file", "", "FILE", "", "", "the modules that /probe?module=NAME asks with (YAML)"},
    {"--config.check", "", "", "", "", "check the files the exporter reads at start, then exit",
     TOptionKind::Flag},
    {"--help", "-h", "", "", "", "print this help", TOptionKind::Flag},
    {"--version", "", "", "", "", "print the version", TOptionKind::Flag},
};

// Handed to AnswerHelpOrVersion as a function; only the heading is written here, the rows come
// from kOptions.
std::string HelpText() {
    return "Serves game servers' state, asked over Valve's server query protocol, to "
           "Prometheus.\n"
           "\n"
           "Usage: ostrevan-exporter [OPTIONS]\n"
           "\n"
           "Options (a time is in seconds, or says its unit: 500ms, 1.5s):\n" +
           OptionsHelp(kOptions, {"default", ""});
}

// A usage error's answer.
TExporterParse UsageError(const std::string& message) {
    // Config stays unset, which is how main() knows to print Text and leave with ExitCode.
    TExporterParse parse;
    parse.Text = std::string(kProgramName) + ": " + message + "\n";
    parse.ExitCode = kExporterUsageError;
    return parse;
}

// The result is a view into the caller's bytes and lives no longer than they do. The carriage
// return is trimmed too, so a file with CRLF line ends reads like any other: "  a:1 \r" has first
// 2 and last 4, which gives "a:1".
std::string_view TrimmedView(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A usage error's message, without the program's name; none when the options are right.
using TUsageMessage = std::optional<std::string>;

// The numbers and times into `config`, each within its row's range.
TUsageMessage ReadNumbers(const TOptionValues& given, TExporterConfig& config) {
    // One message for a bad number or time, whichever way it is bad; every default and range
    // is the table's.
    const struct {
        std::string_view Name;
        // A reference into `config`, so the loop below writes straight to the field. Only int
        // fields fit here; the options kept in other types are read one by one after the loop.
        int& Value;
        bool Time;  // a duration in milliseconds; else a whole number
    } numbers[] = {
        {"--timeout", config.TimeoutMs, true},
        {"--timeout-offset", config.TimeoutOffsetMs, true},
        {"--min-interval", config.MinIntervalMs, true},
        {"--web.read-timeout", config.ReadTimeoutS, true},
        {"--web.read-header-timeout", config.ReadHeaderTimeoutS, true},
        {"--retries", config.Retries, false},
        {"--max-probes", config.MaxProbes, false},
    };
    // Each value is used without asking whether there is one, so a row listed here needs a default
    // in the table, and that default must lie within its own range: the messages quote Last(), the
    // text the user gave.
    for (const auto& number : numbers) {
        const auto [low, high] = RangeEnds(given.Spec(number.Name));
        // Times arrive in milliseconds, and the longest allowed, 3600s, is 3600000, well within an
        // int. Names starting with "--web.read-" are turned into seconds: 1500 ms gives (1500 +
        // 999) / 1000 = 2, while 1000 ms stays 1. A new option with that prefix would be rounded
        // the same way, so its field must count seconds.
        if (number.Time) {
            const auto value = DurationOption(given, number.Name, TBareUnit::Seconds);
            if (value.Bad) {
                return std::string(number.Name) + ": '" + *given.Last(number.Name) +
                       "' is not a time from " + std::string(low) + " to " + std::string(high) +
                       " (seconds, or 500ms, 1.5s)";
            }
            // The read time-outs count whole seconds, rounded up.
            number.Value = number.Name.starts_with("--web.read-")
                               ? static_cast<int>((value.Value->count() + 999) / 1000)
                               : static_cast<int>(value.Value->count());
        } else {
            const auto value = WholeNumberOption(given, number.Name);
            if (value.Bad) {
                return std::string(number.Name) + ": '" + *given.Last(number.Name) +
                       "' is not a whole number from " + std::string(low) + " to " +
                       std::string(high);
            }
            // The cast loses nothing, as the ranges of these rows end at 10 and 4096.
            number.Value = static_cast<int>(*value.Value);
        }
    }
    // From here on the messages spell their ranges out, so a range changed in the table has to be
    // changed in its message as well.
    const auto series = WholeNumberOption(given, "--max-player-series");
    if (series.Bad) {
        return "--max-player-series: '" + *given.Last("--max-player-series") +
               "' is not a whole number from 0 to 4096";
    }
    config.MaxPlayerSeries = static_cast<std::size_t>(*series.Value);
    const auto mods = WholeNumberOption(given, "--max-mod-series");
    if (mods.Bad) {
        return "--max-mod-series: '" + *given.Last("--max-mod-series") +
               "' is not a whole number from 0 to 4096";
    }
    config.MaxModSeries = static_cast<std::size_t>(*mods.Value);
    // The one number without a default: when it is not given, Value is empty, neither branch is
    // taken and TargetsRate keeps its 0, which means unpaced.
    if (const auto rate = WholeNumberOption(given, "--targets.rate"); rate.Bad) {
        return "--targets.rate: '" + *given.Last("--targets.rate") +
               "' is not a whole number of packets a second from 1 to 10000000";
    } else if (rate.Value) {
        config.TargetsRate = static_cast<double>(*rate.Value);
    }
    // The range starts at 2 because one address may hold half of the connections: half of 2 still
    // leaves it one.
    const auto connections = WholeNumberOption(given, "--web.max-connections");
    if (connections.Bad) {
        return "--web.max-connections: '" + *given.Last("--web.max-connections") +
               "' is not a whole number from 2 to 65536";
    }
    config.MaxConnections = static_cast<unsigned>(*connections.Value);
    const auto history = WholeNumberOption(given, "--history.limit");
    if (history.Bad) {
        return "--history.limit: '" + *given.Last("--history.limit") +
               "' is not a whole number from 0 to 10000";
    }
    config.HistoryLimit = static_cast<std::size_t>(*history.Value);
    return std::nullopt;
}

// --log.level and --log.format into `config`.
TUsageMessage ReadLogOptions(const TOptionValues& given, TExporterConfig& config) {
    // Value() is used unchecked because the table gives this option a default, "info";
    // --log.format below relies on "logfmt" in the same way.
    const std::string logLevel = *given.Value("--log.level");
    // The comparison is exact, so "INFO" is refused.
    if (logLevel != "debug" && logLevel != "info" && logLevel != "warn" && logLevel != "error") {
        return "--log.level: '" + logLevel + "' is not debug, info, warn or error";
    }
    // Anything unknown has been refused above, so the last branch stands for "info" alone.
    config.LogLevel = logLevel == "debug"   ? TLogLevel::Debug
                      : logLevel == "warn"  ? TLogLevel::Warn
                      : logLevel == "error" ? TLogLevel::Error
                                            : TLogLevel::Info;
    const std::string logFormat = *given.Value("--log.format");
    if (logFormat != "logfmt" && logFormat != "json") {
        return "--log.format: '" + logFormat + "' is not logfmt or json";
    }
    config.LogFormat = logFormat == "json" ? TLogFormat::Json : TLogFormat::Logfmt;
    return std::nullopt;
}

// An address to listen on: ADDRESS:PORT, [IPv6]:PORT, or :PORT for every address.
bool IsListenAddress(std::string_view text) {
    if (text.starts_with(':')) {
        return ReadListenAddress("0.0.0.0" + std::string(text)).has_value();
    }
    return ReadListenAddress(text).has_value();
}

// A path as a route prefix is: "" for "/", else "/a/b" with no slash at its end. None for a
// text that cannot be one (a query, a fragment, a blank or a control byte in it).
std::optional<std::string> PrefixPath(std::string_view path) {
    // A backslash is refused along with the rest. The cast to unsigned matters where char is
    // signed: without it, bytes from 0x80 up would be negative, count as less than 0x20 and be
    // refused as control bytes.
    if (path.find_first_of("?# \\") != std::string_view::npos ||
        std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return std::nullopt;
    }
    const std::size_t first = path.find_first_not_of('/');
    // Nothing but slashes, or nothing at all, is the root.
    if (first == std::string_view::npos) {
        return std::string();
    }
    // Slashes are cut at both ends and one is put back in front: "//a/b/" has first 2 and last 4,
    // so it becomes "/a/b", and "a" becomes "/a". Slashes inside the path are left as they are.
    const std::size_t last = path.find_last_not_of('/');
    return "/" + std::string(path.substr(first, last - first + 1));
}

// The path of an http or https URL with a host ("" when it has none); none for another text.
std::optional<std::string> UrlPath(std::string_view url) {
    // The scheme is matched in lower case only.
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.starts_with(scheme)) {
            const std::string_view rest = url.substr(scheme.size());
            const std::size_t slash = rest.find('/');
            // With no slash after the scheme, `slash` is npos and the whole rest is the host.
            const std::string_view host = rest.substr(0, slash);
            if (host.empty() || host.find_first_of("?# ") != std::string_view::npos) {
                return std::nullopt;
            }
            return PrefixPath(slash == std::string_view::npos ? "" : rest.substr(slash));
        }
    }
    return std::nullopt;
}

// Where it listens, and the paths it serves and links: into `config`.
TUsageMessage ReadWebOptions(const TOptionValues& given, TExporterConfig& config) {
    // Addresses given replace the default one rather than add to it.
    if (given.Has("--web.listen-address")) {
        config.ListenAddresses = given.All("--web.listen-address");
    }
    // Checked even when --web.systemd-socket is given, so a bad address is a usage error there
    // too.
    for (const std::string& listen : config.ListenAddresses) {
        if (!IsListenAddress(listen)) {
            return "--web.listen-address: not ADDRESS:PORT (an IPv4 address, an IPv6 one in "
                   "brackets, or none for every address): " +
                   listen;
        }
    }
    config.SystemdSocket = given.Flag("--web.systemd-socket");
    // Unset means that no URL was given, which differs from a URL whose path is the root: the
    // fallbacks below apply only to the unset case.
    std::optional<std::string> externalPath;
    if (const auto url = given.Last("--web.external-url")) {
        externalPath = UrlPath(*url);
        if (!externalPath) {
            return "--web.external-url: not an http:// or https:// URL with a host: " + *url;
        }
        config.ExternalUrl = *url;
    }
    // As Prometheus has it: no prefix given is the external URL's path.
    if (const auto prefix = given.Last("--web.route-prefix")) {
        // An explicit "/" comes back as an empty prefix and still counts as given, so the external
        // URL's path does not take its place.
        const std::optional<std::string> path = PrefixPath(*prefix);
        if (!path) {
            return "--web.route-prefix: not a path: " + *prefix;
        }
        config.RoutePrefix = *path;
    } else {
        config.RoutePrefix = externalPath.value_or("");
    }
    config.LinkPrefix = externalPath.value_or(config.RoutePrefix);
    return std::nullopt;
}

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run.
std::span<const TOptionSpec> ExporterOptionTable() {
    return kOptions;
}

// `args` starts with the program's own name, as main() passes argv whole.
TExporterParse ParseExporterOptions(const std::vector<std::string>& args) {
    TExporterParse parse;
    TExporterConfig config;
    TOptionValues given(kOptions);
    if (const std::optional<std::string> error = given.Read(args)) {
        return UsageError(*error);
    }
    // Answered before the readers run, so a value that only they would refuse does not stand in
    // the way of --help or --version. Config is left unset here too, and main() prints the text
    // and exits.
    if (std::optional<THelpAnswer> answer = AnswerHelpOrVersion(given, kProgramName, HelpText)) {
        parse.Text = std::move(answer->Text);
        parse.ExitCode = answer->ExitCode;
        return parse;
    }
    // The readers share one signature and write to the local `config`, so what an earlier one
    // stored is dropped when a later one fails. Only the first error is reported.
    for (const auto read : {ReadNumbers, ReadLogOptions, ReadWebOptions}) {
        if (const TUsageMessage error = read(given, config)) {
            return UsageError(*error);
        }
    }
    if (const auto webConfig = given.Last("--web.config.file")) {
        config.WebConfigFile = *webConfig;
    }
    if (const auto modules = given.Last("--config.file")) {
        config.ConfigFile = *modules;
    }
    parse.ConfigCheck = given.Flag("--config.check");
    config.Players = given.Flag("--players");
    const std::vector<std::string>& allow = given.All("--allow");
    const std::string targetsFile = given.Last("--targets").value_or("");

    // Bad input is a usage error here, at the edge, not a failure when the server starts.
    std::vector<TNetwork> networks;
    for (const std::string& text : allow) {
        const std::optional<TNetwork> network = ParseNetwork(text);
        if (!network) {
            return UsageError("--allow: not a network (ADDRESS/BITS, its host bits zero): " + text);
        }
        networks.push_back(*network);
    }
    config.Allow = TAllowList(std::move(networks));
    if (!targetsFile.empty()) {
        // The name is kept twice: main() reads the file at start through `parse`, and TExporter
        // passes the configuration's copy to TTargetsReload for later reloads.
        parse.TargetsFile = targetsFile;
        config.TargetsFile = targetsFile;
    }
    // The only place where Config is set, after every check has passed; its presence is what tells
    // main() to go on.
    parse.Config = std::move(config);
    return parse;
}

// Gives back either a list or an error, never both: Targets is filled only after the last line has
// been accepted. `path` serves the messages alone.
TTargetsRead ReadTargets(const std::string& bytes, const std::string& path) {
    TTargetsRead read;
    // The lines kept, as places in `bytes`. Their texts are made only once the duplicate check
    // is gone, so that ten thousand of them lie together in the heap rather than each between
    // two of the check's freed keys, which no trim could give back.
    std::vector<std::string_view> kept;
    {
        std::set<std::string, std::less<>> seen;
        std::size_t number = 0;
        // The loop moves on through `start = end + 1`. For "a\nb" the first line ends at 1 and the
        // next starts at 2; find() then returns npos, min() turns it into the size, 3, and "b" is
        // read although no line break follows it. A line break at the very end starts no extra
        // line.
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            const std::string_view line = std::string_view(bytes).substr(start, end - start);
            start = end + 1;
            // Counted before anything is skipped, so the number in a message matches an editor's,
            // blank and comment lines included.
            ++number;
            const std::string_view text = TrimmedView(line.substr(0, line.find(" #")));
            if (text.empty() || text.front() == '#') {
                continue;
            }
            const TTargetReading target = ReadProbeTarget(text);
            if (!target.Ok()) {
                // One bad line fails the whole file, with a message that starts like
                // "targets.txt:3: ". The lines kept so far are dropped, so a caller never gets
                // half a list.
                read.Error = path + ":" + std::to_string(number) + ": " +
                             TargetFaultText(text, target.Fault);
                return read;
            }
            // One server however it is written: 127.0.0.1, 127.1 and [::ffff:127.0.0.1] are one.
            if (seen.insert(target.Key()).second) {
                // The first spelling of a server wins, and the vector keeps the file's order,
                // which the sorted set would lose. The view points into `bytes`, which must stay
                // unchanged until the copies below are made.
                kept.push_back(text);
            }
        }
    }
    // Sized exactly once, so the vector does not grow and move while the texts are copied in.
    read.Targets.reserve(kept.size());
    for (const std::string_view text : kept) {
        read.Targets.emplace_back(text);
    }
    return read;
}

TTargetsRead ReadTargetsFile(const std::string& path) {
    const TFileText file = ReadRegularFile(path, kMaxTargetsFileBytes);
    if (!file.Text) {
        // A file that could not be read gives an empty list with the reader's own message, so
        // callers must look at Error before using Targets: an empty list without an error is a
        // file that names no servers.
        return {{}, file.Error};
    }
    return ReadTargets(*file.Text, path);
}
