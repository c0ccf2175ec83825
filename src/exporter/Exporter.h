// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExporterStats.h"
#include "MetricsText.h"
#include "ProbeHistory.h"
#include "ProbeTarget.h"
#include "UdpSocket.h"

// What the exporter answers, apart from HTTP itself (ExporterHttp): /probe, /metrics and the
// index page, each as a status, a content type and a body. Safe to call from many threads.

struct TExporterConfig {
    std::string Listen = "127.0.0.1:9917";
    TAllowList Allow;  // none: /probe answers 403
    int TimeoutMs = 1000;
    int TimeoutOffsetMs = 100;
    int Retries = 2;
    std::vector<std::string> Targets;  // the targets file's, each once
    int MinIntervalMs = 5000;
    bool Players = false;
    std::size_t MaxPlayerSeries = 128;
    int MaxProbes = 64;
    int IdleTimeoutS = 10;
};

struct THttpReply {
    unsigned Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    // After the body: the rest, written as it is read (the targets' metrics).
    std::shared_ptr<TServerMetrics> Stream;
};

class TExporter {
public:
    explicit TExporter(TExporterConfig config);

    // Host names are looked up through this; tests replace it so that they never ask DNS.
    void SetHostLookup(THostLookup lookup) { hostLookup_ = std::move(lookup); }

    // `target` is the query's target parameter (none when missing); `scrapeTimeout` the
    // X-Prometheus-Scrape-Timeout-Seconds header's text. With `debug` (debug=true), the probe's
    // log in plain text instead of its metrics, the metrics after it. Every probe's log is kept
    // among the recent probes.
    THttpReply Probe(std::optional<std::string_view> target,
                     std::optional<std::string_view> scrapeTimeout, bool debug = false);
    THttpReply Metrics(std::optional<std::string_view> scrapeTimeout);
    // The page that links the others, with the recent probes and their logs' links.
    THttpReply Index() const;
    // /logs?id=N: a recent probe's log.
    THttpReply Logs(std::optional<std::string_view> id) const;

    TExporterStats& Stats() { return stats_; }
    const TExporterConfig& Config() const { return config_; }

private:
    // Servers' samples, holding whatever their texts point into.
    using TSamples = std::shared_ptr<const std::vector<TServerSample>>;
    struct TSnapshot {
        TSamples Servers;
        std::chrono::steady_clock::time_point TakenAt;
    };

    // The time a scrape allows: --timeout, or the scraper's own time-out less --timeout-offset
    // when that is shorter.
    std::chrono::milliseconds Budget(std::optional<std::string_view> scrapeTimeout) const;
    // `labels`, the target labels, must outlive the samples; none for /probe.
    // With `trace`, the trace log of the one target's questions is worded there.
    TSamples Ask(const std::vector<std::string>* labels, const std::vector<TBatchTarget>& targets,
                 std::chrono::milliseconds budget, std::string* trace = nullptr);
    // Keeps the probe among the recent ones and answers it: its metrics, or with `debug` its log
    // and then its metrics.
    THttpReply Answered(std::string_view target, const TServerSample& sample, std::string log,
                        bool debug);
    TSamples TargetSamples(std::chrono::milliseconds budget);

    TExporterConfig config_;
    THostLookup hostLookup_;
    TExporterStats stats_;
    std::atomic<int> probesInFlight_{0};
    TProbeHistory history_;

    std::mutex cacheMutex_;
    std::condition_variable cacheReady_;
    std::optional<TSnapshot> cache_;
    bool refreshing_ = false;
    std::chrono::steady_clock::time_point refreshEnds_;  // the running batch's bound
};

// "1", "0.5", "2.25": a number of seconds as the options and the scrape header give it, in
// plain decimal; none for anything else or for more than an hour.
std::optional<std::chrono::milliseconds> ParseSecondsText(std::string_view text);
