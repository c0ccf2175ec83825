// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exporter/ProbeModules.h"
#include "exporter/ProbeTarget.h"
#include "http/ServiceLog.h"

// What ostrevan-exporter is started with (ParseExporterOptions).
struct TExporterConfig {
    // --web.listen-address, each one served: "ADDRESS:PORT", "[IPv6]:PORT", or ":PORT" for every
    // address of both families.
    std::vector<std::string> ListenAddresses = {"127.0.0.1:9917"};
    bool SystemdSocket = false;  // --web.systemd-socket: the sockets systemd passes instead
    TAllowList Allow;            // none: /probe answers 403
    int TimeoutMs = 1000;
    int TimeoutOffsetMs = 100;
    int Retries = 2;
    std::vector<std::string> Targets;  // the targets file's, each once
    std::optional<std::string> TargetsFile;
    std::optional<std::string> WebConfigFile;
    std::optional<std::string> ConfigFile;         // --config.file
    std::shared_ptr<const TProbeModules> Modules;  // what was read of it at start
    int MinIntervalMs = 5000;
    double TargetsRate = 0;  // --targets.rate: the targets' sends a second; 0: unpaced
    bool Players = false;
    std::size_t MaxPlayerSeries = 128;
    std::size_t MaxModSeries = 100;
    int MaxProbes = 64;
    // A connection that has not sent a whole request within this is closed.
    int ReadTimeoutS = 10;
    // A connection whose request line and headers have not come within this is closed.
    int ReadHeaderTimeoutS = 5;
    unsigned MaxConnections = 512;  // half of them at most from one address
    // --web.route-prefix: every route is served under it ("/ostrevan/metrics"); "" for "/".
    std::string RoutePrefix;
    std::optional<std::string> ExternalUrl;  // --web.external-url, as given
    // Where the pages' links point: the external URL's path, else the route prefix; "" for "/".
    std::string LinkPrefix;
    std::size_t HistoryLimit = 100;  // --history.limit: the recent probes kept for the pages
    TLogLevel LogLevel = TLogLevel::Info;
    TLogFormat LogFormat = TLogFormat::Logfmt;
};
