// SPDX-License-Identifier: MIT
#pragma once

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "address/NameResolver.h"
#include "batch/QueryBatch.h"
#include "exporter/DeflatedText.h"
#include "exporter/ExporterLog.h"
#include "exporter/ExporterStats.h"
#include "exporter/MetricsText.h"
#include "exporter/ProbeHistory.h"
#include "exporter/ProbeLoop.h"
#include "exporter/ProbeTarget.h"

// What the exporter answers, apart from HTTP itself (ExporterHttp): /probe, /metrics and the
// index page, each as a status, a content type and a body. Safe to call from many threads: the
// HTTP side calls them off its event loop.

struct TExporterConfig {
    std::string Listen = "127.0.0.1:9917";
    TAllowList Allow;  // none: /probe answers 403
    int TimeoutMs = 1000;
    int TimeoutOffsetMs = 100;
    int Retries = 2;
    std::vector<std::string> Targets;  // the targets file's, each once
    std::optional<std::string> TargetsFile;
    std::optional<std::string> WebConfigFile;
    int MinIntervalMs = 5000;
    double TargetsRate = 0;  // --targets.rate: the targets' sends a second; 0: unpaced
    bool Players = false;
    std::size_t MaxPlayerSeries = 128;
    int MaxProbes = 64;
    // A connection that has not sent a whole request within this is closed.
    int ReadTimeoutS = 10;
    unsigned MaxConnections = 512;  // half of them at most from one address
    TLogLevel LogLevel = TLogLevel::Info;
    TLogFormat LogFormat = TLogFormat::Logfmt;
};

struct THttpReply {
    unsigned Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    // After the body: the rest, written as it is read (the targets' metrics), or the same kept
    // deflated between scrapes; then the trailer (OpenMetrics' `# EOF`).
    std::shared_ptr<TServerMetrics> Stream;
    std::shared_ptr<const TDeflatedText> Deflated;
    std::string Trailer;
};

class TExporter;

// One of --max-probes' places, held from the moment a /probe is taken until it is answered.
class TProbeSlot {
public:
    TProbeSlot(TProbeSlot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    TProbeSlot& operator=(TProbeSlot&&) = delete;
    ~TProbeSlot() {
        if (count_) {
            --*count_;
        }
    }

private:
    friend class TExporter;
    explicit TProbeSlot(std::atomic<int>* count) : count_(count) {}
    std::atomic<int>* count_;
};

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
    void SetHeapTrim(std::function<void()> trim);

    // `target` is the query's target parameter (none when missing); `scrapeTimeout` the
    // X-Prometheus-Scrape-Timeout-Seconds header's text. With `debug` (debug=true), the probe's
    // log in plain text instead of its metrics, the metrics after it. Every probe's log is kept
    // among the recent probes.
    THttpReply Probe(std::optional<std::string_view> target,
                     std::optional<std::string_view> scrapeTimeout, bool openMetrics = false,
                     bool debug = false);
    // The same in two steps, so that the HTTP side can answer 403 and 503 at once and hand
    // only a probe that has its place to a thread that may wait: a place, when /probe is on
    // (--allow) and fewer than --max-probes are being answered.
    bool ProbeEnabled() const { return !config_.Allow.Empty(); }
    std::optional<TProbeSlot> ReserveProbe();
    THttpReply ProbesBusy() const;
    THttpReply Probe(TProbeSlot slot, std::optional<std::string_view> target,
                     std::optional<std::string_view> scrapeTimeout, bool openMetrics,
                     bool debug = false);
    // The same without waiting: the answer goes to `done`, once, at once on this thread when the
    // probe is refused, else from the probes' thread when its questions end. A target that is a
    // name is looked up first, on this thread, within the probe's time (ProbeLooksUp): the HTTP
    // side hands only those to a thread that may wait. Throws, with `done` never called, only
    // when the probe cannot be started (no socket).
    using TProbeDone = std::function<void(THttpReply)>;
    void Probe(TProbeSlot slot, std::optional<std::string_view> target,
               std::optional<std::string_view> scrapeTimeout, bool openMetrics, bool debug,
               TProbeDone done);
    static bool ProbeLooksUp(std::optional<std::string_view> target);
    // A /metrics scrape: its header, when it came whole (its time counts from then), its form.
    struct TMetricsAsk {
        std::optional<std::string> ScrapeTimeout;
        std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
        bool OpenMetrics = false;
        std::size_t Connections = 0;  // for ostrevan_exporter_http_connections
    };
    using TMetricsDone = std::function<void(THttpReply)>;
    // The answer goes to `done`, once: at once, on this thread, when fresh results serve it;
    // otherwise when the batch it waits for ends, or at its own deadline with the latest whole
    // results, from the batch's thread or the exporter's timer. A waiting scrape holds no
    // thread: only the batch does, one a budget at most, on the runner.
    void Metrics(TMetricsAsk ask, TMetricsDone done);
    // Where the batches of the targets file run: false when it takes no more (the scrapes
    // waiting get 503). None: on the asking thread.
    using TBatchRunner = std::function<bool(std::function<void()>)>;
    void SetBatchRunner(TBatchRunner runner);
    // The page that links the others, with the recent probes and their logs' links.
    THttpReply Index() const;
    // /logs?id=N: a recent probe's log.
    THttpReply Logs(std::optional<std::string_view> id) const;

    // Reads the targets file again (when there is one). A file that cannot be read, or holds a
    // line that is no target, leaves the old targets serving: then why, else none.
    std::optional<std::string> ReloadTargets();
    // Every batch running now or later ends at once, its questions interrupted (shutdown).
    void Interrupt() { stop_ = true; }
    // Until every probe started has been answered (after Interrupt(): within milliseconds).
    void EndProbes() { probeLoop_.Drain(); }

    TExporterStats& Stats() { return stats_; }
    TExporterLog& Log() { return log_; }
    const TExporterConfig& Config() const { return config_; }
    std::size_t TargetCount();

private:
    using TTargets = std::shared_ptr<const std::vector<std::string>>;
    // Servers' samples, holding whatever their texts point into (their target labels too).
    using TSamples = std::shared_ptr<const std::vector<TServerSample>>;
    // What a scrape is answered with: the servers' samples, or once the batch's scrapes have
    // them, the same as text kept deflated, a tenth of their memory.
    struct TResults {
        TSamples Samples;
        std::shared_ptr<const TDeflatedText> Text;
    };
    struct TSnapshot {
        TResults Servers;
        std::chrono::steady_clock::time_point TakenAt;
        std::uint64_t Generation = 0;  // of the targets it asked
    };
    // The snapshots of one scrape budget: a scrape is served by a snapshot taken with its own
    // budget, so that a shorter scraper's time-outs never show in a longer one's answer.
    struct TWaiter {
        std::chrono::steady_clock::time_point Deadline;
        TMetricsAsk Ask;
        TMetricsDone Done;
    };
    struct TBudgetEntry {
        std::optional<TSnapshot> Latest;
        bool Refreshing = false;
        std::chrono::steady_clock::time_point LastUsed;
        std::vector<TWaiter> Waiters;  // while Refreshing: the scrapes its batch answers
    };

    // The time a scrape allows: --timeout, or the scraper's own time-out less --timeout-offset
    // when that is shorter.
    std::chrono::milliseconds Budget(std::optional<std::string_view> scrapeTimeout) const;
    // The targets file's batch: every target's sample, labelled with its line.
    TSamples Ask(const TTargets& labels, const std::vector<TBatchTarget>& targets,
                 std::chrono::milliseconds budget);
    // Keeps the probe among the recent ones and answers it: its metrics, or with `debug` its log
    // and then its metrics.
    THttpReply Answered(std::string_view target, const TServerSample& sample, std::string log,
                        bool openMetrics, bool debug);
    // The batch of one budget, and its answers to the scrapes that wait for it.
    void Refresh(std::chrono::milliseconds budget, std::chrono::steady_clock::time_point arrived);
    THttpReply MetricsReply(const TResults& servers, const TMetricsAsk& ask);
    // The snapshot of `budget` and the latest whole one, when they are still `snapshot`, kept as
    // their text deflated from now on.
    void KeepDeflated(std::chrono::milliseconds budget, const TSnapshot& snapshot);
    // Answers each with its own form of `servers` (or `failure` when set).
    void Answer(const std::vector<TWaiter>& waiters, const TResults& servers,
                const std::optional<std::string>& failure = std::nullopt);
    // The waiters past their deadlines, answered with the latest whole results.
    void WatchDeadlines();
    TBudgetEntry& EntryFor(std::chrono::milliseconds budget);
    // Whether `budget` would need a batch beyond the budgets kept, all of them running.
    bool BudgetsBusy(std::chrono::milliseconds budget) const;
    void Trim();

    TExporterConfig config_;
    TExporterLog log_;
    TNameResolver resolver_;
    TExporterStats stats_;
    std::atomic<int> probesInFlight_{0};
    TProbeHistory history_;
    std::atomic<bool> stop_{false};

    std::mutex runnerMutex_;
    TBatchRunner runner_;

    std::mutex cacheMutex_;
    std::condition_variable deadlineWake_;  // a waiter came, or the watch ends
    bool watchStop_ = false;
    TTargets targets_;
    std::uint64_t generation_ = 0;
    std::map<std::chrono::milliseconds, TBudgetEntry> entries_;
    std::optional<TSnapshot> lastWhole_;  // of any budget: what a waiter past its time gets

    // Freed heap goes back to the system after a batch, on a thread of its own: malloc_trim
    // takes every arena's lock, and no request should wait for it.
    std::mutex trimMutex_;
    std::condition_variable trimWake_;
    bool trimWanted_ = false;
    bool trimStop_ = false;
    std::function<void()> trimHeap_ = [] { ::malloc_trim(0); };
    std::thread trimmer_;
    std::thread deadlineWatch_;
    // Last, so that it goes first: its probes' answers use the rest.
    TProbeLoop probeLoop_;
};

// "1", "0.5", "2.25": a number of seconds as the scrape header gives it (ReadDuration); none for
// anything else or for more than an hour.
std::optional<std::chrono::milliseconds> ParseSecondsText(std::string_view text);
