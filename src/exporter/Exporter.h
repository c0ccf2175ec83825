// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "address/NameResolver.h"
#include "exporter/ExporterConfig.h"
#include "exporter/ExporterPages.h"
#include "exporter/MetricsCache.h"
#include "exporter/ProbeHandler.h"
#include "exporter/ProbeHistory.h"
#include "exporter/ProbeModules.h"
#include "exporter/TargetsReload.h"
#include "http/HttpServer.h"
#include "http/ServiceLog.h"
#include "prometheus/ExporterStats.h"

// What the exporter answers, apart from HTTP itself (TExporterServer): its jobs, each of its own
// class, over what they share (the configuration, the resolver, the counters, the log, the
// recent probes): /probe (TProbeHandler), /metrics (TMetricsCache), the pages (TExporterPages),
// the targets file's reload (TTargetsReload) and the modules (TModulesFile).
class TExporter {
public:
    explicit TExporter(TExporterConfig config);
    ~TExporter();
    TExporter(const TExporter&) = delete;
    TExporter& operator=(const TExporter&) = delete;

    // Host names are looked up through this, a probe's within its time (SystemResolver unless
    // replaced); tests replace it so that they never ask DNS.
    void SetResolver(TNameResolver resolver) { resolver_ = std::move(resolver); }
    // The same, with a look-up that answers at once (ResolverOf).
    void SetHostLookup(THostLookup lookup);
    // What gives the heap's free memory back after a batch, on the trimming thread a moment after
    // the batch's answers (malloc_trim unless replaced); tests watch where and when it runs.
    void SetHeapTrim(std::function<void()> trim) { metrics_.Trimmer().SetTrim(std::move(trim)); }

    TProbeHandler& Probes() { return probes_; }
    // The event loop the probes are stepped on, for the HTTP server to run
    // (THttpServerOptions::Loop): a probe's answer is then written where its batch finished.
    const std::shared_ptr<boost::asio::io_context>& Loop() const { return loop_; }
    TMetricsCache& Metrics() { return metrics_; }
    // A /metrics scrape (TMetricsCache::Metrics).
    void Metrics(const TMetricsCache::TAsk& ask, TMetricsCache::TDone done) {
        metrics_.Metrics(ask, std::move(done));
    }
    const TExporterPages& Pages() const { return pages_; }
    TTargetsReload& Targets() { return targets_; }
    TModulesFile& Modules() { return modules_; }

    // Every batch running now or later ends at once, its questions interrupted (shutdown).
    void Interrupt() { stop_ = true; }
    // Until every probe started has been answered (after Interrupt(): within milliseconds).
    void EndProbes() { probes_.Drain(); }

    TExporterStats& Stats() { return stats_; }
    TServiceLog& Log() { return log_; }
    const TExporterConfig& Config() const { return config_; }
    std::size_t TargetCount() { return metrics_.TargetCount(); }

private:
    // First, so that it goes last: what is left on it holds nothing of the rest.
    std::shared_ptr<boost::asio::io_context> loop_;
    TExporterConfig config_;
    TServiceLog log_;
    TNameResolver resolver_;
    TExporterStats stats_;
    TProbeHistory history_;
    std::atomic<bool> stop_{false};
    TExporterPages pages_;
    TMetricsCache metrics_;
    TTargetsReload targets_;
    TModulesFile modules_;
    // Last, so that it goes first: its probes' answers use the rest.
    TProbeHandler probes_;
};
