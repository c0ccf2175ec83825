// SPDX-License-Identifier: MIT
// ostrevan-exporter: game servers' state for Prometheus (see `man ostrevan-exporter`).
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Exporter.h"
#include "ExporterHttp.h"
#include "ExporterOptions.h"
#include "HostPort.h"

int main(int argc, char** argv) {
    const TExporterParse parse = ParseExporterOptions(std::vector<std::string>(argv, argv + argc));
    if (!parse.Config) {
        std::fputs(parse.Text.c_str(), parse.ExitCode == 0 ? stdout : stderr);
        return parse.ExitCode;
    }
    TExporterConfig config = *parse.Config;
    if (parse.TargetsFile) {
        TTargetsRead read = ReadTargetsFile(*parse.TargetsFile);
        if (!read.Error.empty()) {
            std::fprintf(stderr, "ostrevan-exporter: %s\n", read.Error.c_str());
            return kExporterUsageError;
        }
        config.Targets = std::move(read.Targets);
        config.Targets.shrink_to_fit();
    }

    // The stop signals are blocked before any thread starts, so that only sigwait() sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        TExporter exporter(std::move(config));
        // Reading a long targets file left its bytes and its duplicate check free in the heap; a
        // service has no use for them while it waits for its first scrape.
        ::malloc_trim(0);
        const TExporterConfig& settings = exporter.Config();
        TExporterHttp http(exporter, settings.Listen);
        // The port as bound: --listen may have asked for any free one (port 0).
        const std::string where = FormatSocketAddr(
            {ReadListenAddress(settings.Listen).value_or(TSocketAddr{}).Host, http.Port()});
        std::printf("ostrevan-exporter: listening on %s, %zu targets, /probe %s\n", where.c_str(),
                    settings.Targets.size(), settings.Allow.Empty() ? "off (no --allow)" : "on");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrevan-exporter: %s\n", error.what());
        return 1;
    }
    return 0;
}
