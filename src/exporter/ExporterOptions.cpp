// SPDX-License-Identifier: MIT
#include "ExporterOptions.h"

#include <CLI/CLI.hpp>

#include <set>
#include <sstream>

#include "ProbeTarget.h"
#include "WebConfig.h"

#ifndef OSTREVAN_VERSION
#define OSTREVAN_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgramName = "ostrevan-exporter";
// The operator's own list, read whole: a bound well above any real one.
constexpr std::size_t kMaxTargetsFileBytes = 64 * 1024 * 1024;

// A CLI11 check that a text is a number of seconds as ParseSecondsText reads it.
CLI::Validator Seconds(bool zeroAllowed) {
    return CLI::Validator(
        [zeroAllowed](std::string& text) -> std::string {
            const auto value = ParseSecondsText(text);
            if (!value || (!zeroAllowed && value->count() == 0)) {
                return "'" + text + "' is not a number of seconds (plain decimal, at most 3600" +
                       (zeroAllowed ? "" : ", above 0") + ")";
            }
            return {};
        },
        "SECONDS");
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

TExporterParse ParseExporterOptions(const std::vector<std::string>& args) {
    TExporterParse parse;
    TExporterConfig config;
    std::vector<std::string> allow;
    std::string timeout = "1";
    std::string offset = "0.1";
    std::string minInterval = "5";
    std::string targetsFile;
    std::string webConfig;
    std::string logLevel = "info";
    std::string logFormat = "logfmt";

    CLI::App app{
        "Serves game servers' state, asked over Valve's server query protocol, to Prometheus.",
        kProgramName};
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(kProgramName) + " " + OSTREVAN_VERSION);
    app.add_option("--web.listen-address,--listen", config.Listen,
                   "Where to listen for HTTP (ADDRESS:PORT, [IPv6]:PORT)")
        ->type_name("ADDRESS")
        ->capture_default_str();
    app.add_option("--web.config.file", webConfig,
                   "TLS and basic authentication (tls_server_config, basic_auth_users)")
        ->type_name("FILE");
    app.add_option("--web.max-connections", config.MaxConnections,
                   "HTTP connections at once (half of them at most from one address)")
        ->check(CLI::Range(2u, 65536u))
        ->capture_default_str();
    app.add_option("--allow", allow,
                   "A network that /probe may ask (CIDR; repeatable). None: /probe answers 403")
        ->type_name("CIDR");
    app.add_option("--timeout", timeout, "A probe's time, all its questions and re-sends together")
        ->check(Seconds(false))
        ->capture_default_str();
    app.add_option("--timeout-offset", offset,
                   "Taken from the scraper's X-Prometheus-Scrape-Timeout-Seconds")
        ->check(Seconds(true))
        ->capture_default_str();
    app.add_option("--retries", config.Retries, "Re-sends of each request within a probe's time")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    app.add_option("-f,--targets", targetsFile,
                   "Servers that /metrics asks, one HOST[:PORT] a line")
        ->type_name("FILE");
    app.add_option("--min-interval", minInterval,
                   "How long the targets' results serve every scrape before they are asked again")
        ->check(Seconds(true))
        ->capture_default_str();
    app.add_flag("--players", config.Players, "Also ask for the players: a2s_player_* series");
    app.add_option("--max-player-series", config.MaxPlayerSeries,
                   "Players shown per server with --players")
        ->check(CLI::Range(0, 4096))
        ->capture_default_str();
    app.add_option("--max-probes", config.MaxProbes, "Probes at once; beyond them, 503")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--web.read-timeout,--idle-timeout", config.ReadTimeoutS,
                   "Seconds a connection may take to send a whole request")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--log.level", logLevel, "Only log events of this level or above")
        ->check(CLI::IsMember({"debug", "info", "warn", "error"}))
        ->capture_default_str();
    app.add_option("--log.format", logFormat, "Log lines as logfmt or as JSON objects")
        ->check(CLI::IsMember({"logfmt", "json"}))
        ->capture_default_str();

    std::vector<std::string> argv(args.rbegin(), args.rend() - 1);
    try {
        app.parse(argv);
    } catch (const CLI::CallForHelp&) {
        parse.Text = app.help();
        return parse;
    } catch (const CLI::CallForVersion&) {
        parse.Text = std::string(kProgramName) + " " + OSTREVAN_VERSION + "\n";
        return parse;
    } catch (const CLI::ParseError& error) {
        parse.Text = std::string(kProgramName) + ": " + error.what() + "\n";
        parse.ExitCode = kExporterUsageError;
        return parse;
    }

    std::vector<TNetwork> networks;
    for (const std::string& text : allow) {
        const std::optional<TNetwork> network = ParseNetwork(text);
        if (!network) {
            parse.Text = std::string(kProgramName) +
                         ": --allow: not a network (ADDRESS/BITS, its host bits zero): " + text +
                         "\n";
            parse.ExitCode = kExporterUsageError;
            return parse;
        }
        networks.push_back(*network);
    }
    config.Allow = TAllowList(std::move(networks));
    config.TimeoutMs = static_cast<int>(ParseSecondsText(timeout)->count());
    config.TimeoutOffsetMs = static_cast<int>(ParseSecondsText(offset)->count());
    config.MinIntervalMs = static_cast<int>(ParseSecondsText(minInterval)->count());
    if (!targetsFile.empty()) {
        parse.TargetsFile = targetsFile;
        config.TargetsFile = targetsFile;
    }
    if (!webConfig.empty()) {
        config.WebConfigFile = webConfig;
    }
    config.LogLevel = logLevel == "debug"   ? TLogLevel::Debug
                      : logLevel == "warn"  ? TLogLevel::Warn
                      : logLevel == "error" ? TLogLevel::Error
                                            : TLogLevel::Info;
    config.LogFormat = logFormat == "json" ? TLogFormat::Json : TLogFormat::Logfmt;
    parse.Config = std::move(config);
    return parse;
}

TTargetsRead ReadTargets(const std::string& bytes, const std::string& path) {
    TTargetsRead read;
    std::set<std::string, std::less<>> seen;
    std::istringstream lines(bytes);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::size_t comment = line.find(" #");
        std::string text = Trimmed(std::string_view(line).substr(0, comment));
        if (text.empty() || text.front() == '#') {
            continue;
        }
        std::string error;
        if (!ParseProbeTarget(text, &error)) {
            read.Error = path + ":" + std::to_string(number) + ": " + error;
            return read;
        }
        if (seen.insert(text).second) {
            read.Targets.push_back(std::move(text));
        }
    }
    return read;
}

TTargetsRead ReadTargetsFile(const std::string& path) {
    std::string error;
    const std::optional<std::string> bytes = ReadRegularFile(path, kMaxTargetsFileBytes, error);
    if (!bytes) {
        return {{}, error};
    }
    return ReadTargets(*bytes, path);
}
