// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "exporter/Exporter.h"
#include "exporter/RequestGuard.h"
#include "exporter/WebConfig.h"
#include "exporter/WorkPool.h"

struct MHD_Daemon;

// The exporter's HTTP side, over libmicrohttpd's event loop: one thread polls every connection
// (epoll), and a request that must wait is suspended: a probe and a password check are handed to
// a pool of threads, and a scrape waits for its batch as a callback (TExporter::Metrics), so
// that a waiting connection holds no thread and no client can hold one for long:
//
// - at most --web.max-connections at once, half of them from one address; past them a new
//   connection is closed at once, and those already open keep being served;
// - a connection that has not sent a whole request within --web.read-timeout of its start, or of
//   its previous answer, is closed, also one that sends a byte now and then (TRequestGuard);
// - 16 KiB for the request line and headers, at most 64 headers, 16 KiB of body;
// - --max-probes probes at once (beyond: 503 at once), one batch of the targets file a scrape
//   budget (four at most), two password checks at once.
//
// The web configuration (--web.config.file) adds TLS and basic authentication; Reload() reads it
// again with the targets file.
class TExporterHttp {
public:
    // Listens on `listen` ("ADDRESS:PORT", "[IPv6]:PORT"; port 0 picks a free one) and serves
    // until destroyed. Throws std::runtime_error when it cannot listen, or when the TLS
    // certificate and key are no pair.
    TExporterHttp(TExporter& exporter, const std::string& listen, TWebConfig web = {});
    ~TExporterHttp();
    TExporterHttp(const TExporterHttp&) = delete;
    TExporterHttp& operator=(const TExporterHttp&) = delete;

    std::uint16_t Port() const { return port_; }
    TExporter& Exporter() { return exporter_; }
    TRequestGuard& Guard() { return guard_; }

    // Reads the targets file and the web configuration again (SIGHUP, POST /-/reload). A file
    // that is missing, unreadable or bad leaves the old settings serving: logged, and counted in
    // ostrevan_exporter_config_last_reload_successful. Switching TLS on or off needs a restart.
    // Safe from any thread; reloads run one at a time.
    bool Reload(std::string* why = nullptr);

    // Stops accepting connections, lets the answers in flight finish until `grace` has passed,
    // then ends every batch still running and closes what is left.
    void Shutdown(std::chrono::milliseconds grace);

    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 16 * 1024;
    static constexpr unsigned kMaxHeaders = 64;

    // What the request handlers share; public for the handlers in the .cpp only.
    struct TShared;

private:
    TExporter& exporter_;
    TRequestGuard guard_;  // outlives the daemon, which reports to it until it stops
    std::unique_ptr<TShared> shared_;
    MHD_Daemon* daemon_ = nullptr;
    int listenSocket_ = -1;
    std::uint16_t port_ = 0;
    std::mutex reloadMutex_;
};
