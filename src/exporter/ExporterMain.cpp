// SPDX-License-Identifier: MIT
// ostrevan-exporter: game servers' state for Prometheus (see `man ostrevan-exporter`).
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address/HostPort.h"
#include "exporter/Exporter.h"
#include "exporter/ExporterOptions.h"
#include "exporter/ExporterServer.h"
#include "http/TlsContext.h"
#include "http/WebConfig.h"

namespace {

// How long the answers in flight may take to finish once SIGTERM or SIGINT came.
constexpr std::chrono::seconds kStopGrace(5);

// The files the options name, read before anything starts: the targets and the modules into
// `config`, and the web configuration into `web`; why not, when one is bad.
std::optional<std::string> ReadStartingFiles(const TExporterParse& parse, TExporterConfig& config,
                                             TWebConfig& web) {
    if (parse.TargetsFile) {
        TTargetsRead read = ReadTargetsFile(*parse.TargetsFile);
        if (!read.Error.empty()) {
            return read.Error;
        }
        config.Targets = std::move(read.Targets);
        config.Targets.shrink_to_fit();
    }
    if (config.ConfigFile) {
        TModulesRead read = ReadModulesFile(*config.ConfigFile);
        if (!read.Modules) {
            return read.Error;
        }
        config.Modules = std::move(read.Modules);
    }
    if (!config.WebConfigFile) {
        return std::nullopt;
    }
    TWebConfigRead read = ReadWebConfig(*config.WebConfigFile);
    if (!read.Config) {
        return read.Error;
    }
    if (read.Config->Tls) {
        // The pair is checked now, so that a key that is not the certificate's is a bad file
        // like any other.
        try {
            const TTlsContext check(*read.Config);
        } catch (const std::exception& error) {
            return *config.WebConfigFile + ": " + std::string(error.what());
        }
    }
    web = std::move(*read.Config);
    return std::nullopt;
}

// --config.check: what the start would read, read and said; nothing served.
int CheckStartingFiles(const TExporterParse& parse, TExporterConfig& config) {
    TWebConfig web;
    if (const std::optional<std::string> failure = ReadStartingFiles(parse, config, web)) {
        std::fprintf(stderr, "ostrevan-exporter: %s\n", failure->c_str());
        return kExporterUsageError;
    }
    std::string checked;
    for (const auto& [what, file] : {std::pair{"targets", parse.TargetsFile},
                                     {"modules", config.ConfigFile},
                                     {"web configuration", config.WebConfigFile}}) {
        if (file) {
            checked += std::string(checked.empty() ? "" : ", ") + what + " " + *file;
        }
    }
    std::printf("ostrevan-exporter: %s\n",
                checked.empty() ? "no files to check" : (checked + ": good").c_str());
    return 0;
}

// The signals are blocked before any thread starts, so that only sigwait() sees them.
sigset_t BlockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

void AnnounceListening(TExporter& exporter, const TExporterServer& server, bool tls, bool auth) {
    const TExporterConfig& settings = exporter.Config();
    // The addresses as bound: --web.listen-address may have asked for any free port (0), and
    // systemd may have passed the sockets.
    std::string where;
    for (const std::string& address : server.Addresses()) {
        where += (where.empty() ? "" : ", ") + address;
    }
    const char* probe = settings.Allow.Empty() ? "off (no --allow)" : "on";
    // The first line on standard output names the port, for what starts the exporter and
    // waits for it (the tests, the benchmark); the log goes to standard error.
    std::printf("ostrevan-exporter: listening on %s, %zu targets, /probe %s\n", where.c_str(),
                exporter.TargetCount(), probe);
    std::fflush(stdout);
    exporter.Log().Info("listening", {{"address", where},
                                      {"targets", std::to_string(exporter.TargetCount())},
                                      {"probe", probe},
                                      {"tls", tls ? "on" : "off"},
                                      {"basic_auth", auth ? "on" : "off"}});
}

// Until SIGTERM or SIGINT: SIGHUP reloads, on another thread.
void ServeUntilStopped(TExporterServer& server, TServiceLog& log, const sigset_t& signals) {
    for (;;) {
        int received = 0;
        sigwait(&signals, &received);
        if (received == SIGHUP) {
            log.Info("reloading", {{"signal", "SIGHUP"}});
            server.ReloadLater();
            continue;
        }
        log.Info("stopping", {{"signal", received == SIGTERM ? "SIGTERM" : "SIGINT"}});
        server.Shutdown(kStopGrace);
        if (server.ReloadStuck()) {
            // What its reading uses would go with the objects below: the program ends here,
            // every answer given, without waiting for a file that may never come.
            log.Warn("exiting while a reload still reads its files");
            std::_Exit(0);
        }
        log.Info("stopped");
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The pools' threads share two heaps: one heap a thread would keep, between scrapes, the
    // memory of the busiest moment of each of them.
    ::mallopt(M_ARENA_MAX, 2);
    const TExporterParse parse = ParseExporterOptions(std::vector<std::string>(argv, argv + argc));
    if (!parse.Config) {
        std::fputs(parse.Text.c_str(), parse.ExitCode == 0 ? stdout : stderr);
        return parse.ExitCode;
    }
    TExporterConfig config = *parse.Config;
    if (parse.ConfigCheck) {
        return CheckStartingFiles(parse, config);
    }
    TServiceLog log(config.LogLevel, config.LogFormat);
    TWebConfig web;
    if (const std::optional<std::string> failure = ReadStartingFiles(parse, config, web)) {
        log.Error("cannot start", {{"err", *failure}});
        return kExporterUsageError;
    }
    const sigset_t signals = BlockSignals();
    try {
        TExporter exporter(std::move(config));
        // Reading a long targets file left its bytes and its duplicate check free in the heap; a
        // service has no use for them while it waits for its first scrape.
        ::malloc_trim(0);
        const bool tls = web.Tls;
        const bool auth = !web.Users.empty();
        TExporterServer server(exporter, std::move(web));
        AnnounceListening(exporter, server, tls, auth);
        ServeUntilStopped(server, log, signals);
    } catch (const std::exception& error) {
        log.Error("cannot serve", {{"err", error.what()}});
        return 1;
    }
    return 0;
}
