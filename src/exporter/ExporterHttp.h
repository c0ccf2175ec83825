// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "Exporter.h"
#include "RequestGuard.h"

struct MHD_Daemon;

// The exporter's HTTP side, over libmicrohttpd: one thread per connection (a probe waits for its
// server on its own thread), and every connection bounded: at most --max-probes and a few more at
// once, 16 KiB for the request line and headers, at most 64 headers, only GET and HEAD, and
// closed after --idle-timeout seconds without a byte either way, or when a request has not come
// whole within --idle-timeout of its start (TRequestGuard).
class TExporterHttp {
public:
    // Listens on `listen` ("ADDRESS:PORT", "[IPv6]:PORT"; port 0 picks a free one) and serves
    // until destroyed. Throws std::runtime_error when it cannot listen.
    TExporterHttp(TExporter& exporter, const std::string& listen);
    ~TExporterHttp();
    TExporterHttp(const TExporterHttp&) = delete;
    TExporterHttp& operator=(const TExporterHttp&) = delete;

    std::uint16_t Port() const { return port_; }
    TExporter& Exporter() { return exporter_; }
    TRequestGuard& Guard() { return guard_; }

    static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
    static constexpr unsigned kMaxHeaders = 64;

private:
    TExporter& exporter_;
    TRequestGuard guard_;  // outlives the daemon, which reports to it until it stops
    MHD_Daemon* daemon_ = nullptr;
    int listenSocket_ = -1;
    std::uint16_t port_ = 0;
};
