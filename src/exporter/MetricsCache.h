// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
#include "exporter/ExporterConfig.h"
#include "exporter/HeapTrimmer.h"
#include "exporter/ServerSample.h"
#include "http/DeflatedText.h"
#include "http/HttpReply.h"
#include "prometheus/ExporterStats.h"

// /metrics: the exporter's own metrics and the targets file's servers, asked by one batch a
// scrape budget and kept between scrapes (--min-interval), as samples and then as their text
// deflated. A waiting scrape holds no thread: only the batch does, one a budget at most, on the
// runner. Safe to call from many threads.
class TMetricsCache {
public:
    // `probesInFlight` for ostrevan_exporter_probes_in_flight.
    TMetricsCache(const TExporterConfig& config, const TNameResolver& resolver,
                  TExporterStats& stats, const std::atomic<bool>& stop,
                  std::function<int()> probesInFlight);
    ~TMetricsCache();
    TMetricsCache(const TMetricsCache&) = delete;
    TMetricsCache& operator=(const TMetricsCache&) = delete;

    // A scrape: its time-out (its header, read), when it came whole (its time counts from then),
    // its form.
    struct TAsk {
        std::optional<std::chrono::milliseconds> ScrapeTimeout;
        std::chrono::steady_clock::time_point Arrived = std::chrono::steady_clock::now();
        bool OpenMetrics = false;
        std::size_t Connections = 0;  // for ostrevan_exporter_http_connections
        // ostrevan_exporter_http_connections_rejected_total's reasons and counts
        std::vector<std::pair<std::string_view, std::uint64_t>> Rejected;
    };
    using TDone = std::function<void(THttpReply)>;
    // The answer goes to `done`, once: at once, on this thread, when fresh results serve it;
    // otherwise when the batch it waits for ends, or at its own deadline with the latest whole
    // results, from the batch's thread or the cache's timer.
    void Metrics(const TAsk& ask, TDone done);
    // Where the batches run: false when it takes no more (the scrapes waiting get 503). None:
    // on the asking thread.
    using TBatchRunner = std::function<bool(std::function<void()>)>;
    void SetBatchRunner(TBatchRunner runner);

    // The targets from now on (a reload): every kept result is of the old ones.
    void SetTargets(std::vector<std::string> targets);
    std::size_t TargetCount();
    THeapTrimmer& Trimmer() { return trimmer_; }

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
    struct TWaiter {
        std::chrono::steady_clock::time_point Deadline;
        TAsk Ask;
        TDone Done;
    };
    // The snapshots of one scrape budget: a scrape is served by a snapshot taken with its own
    // budget, so that a shorter scraper's time-outs never show in a longer one's answer.
    struct TBudgetEntry {
        std::optional<TSnapshot> Latest;
        bool Refreshing = false;
        std::chrono::steady_clock::time_point LastUsed;
        std::vector<TWaiter> Waiters;  // while Refreshing: the scrapes its batch answers
    };

    std::chrono::milliseconds Budget(std::optional<std::chrono::milliseconds> scraper) const;
    // What serves `ask` at once (fresh results, or none better to wait for); none: it waits.
    std::optional<TResults> ServedNow(const TAsk& ask, std::chrono::milliseconds budget);
    // Runs the batch of `budget` on the runner (or here); its waiters get 503 when refused.
    void StartRefresh(std::chrono::milliseconds budget,
                      std::chrono::steady_clock::time_point arrived);
    // The targets file's batch: every target's sample, labelled with its line.
    TSamples Ask(const TTargets& labels, std::chrono::milliseconds budget);
    // The batch of one budget, and its answers to the scrapes that wait for it.
    void Refresh(std::chrono::milliseconds budget, std::chrono::steady_clock::time_point arrived);
    THttpReply MetricsReply(const TResults& servers, const TAsk& ask);
    // The snapshot of `budget` and the latest whole one, when they are still `snapshot`, kept as
    // their text deflated from now on.
    void KeepDeflated(std::chrono::milliseconds budget, const TSnapshot& snapshot);
    // Answers each with its own form of `servers` (or `failure` when set).
    void Answer(const std::vector<TWaiter>& waiters, const TResults& servers,
                const std::optional<std::string>& failure = std::nullopt);
    // The waiters past their deadlines, answered with the latest whole results.
    void WatchDeadlines();
    std::vector<TWaiter> TakeLate(std::chrono::steady_clock::time_point& next);
    TBudgetEntry& EntryFor(std::chrono::milliseconds budget);
    // Whether `budget` would need a batch beyond the budgets kept, all of them running.
    bool BudgetsBusy(std::chrono::milliseconds budget) const;

    const TExporterConfig& config_;
    const TNameResolver& resolver_;
    TExporterStats& stats_;
    const std::atomic<bool>& stop_;
    std::function<int()> probesInFlight_;

    std::mutex runnerMutex_;
    TBatchRunner runner_;

    std::mutex mutex_;
    std::condition_variable deadlineWake_;  // a waiter came, or the watch ends
    bool watchStop_ = false;
    TTargets targets_;
    std::uint64_t generation_ = 0;
    std::map<std::chrono::milliseconds, TBudgetEntry> entries_;
    std::optional<TSnapshot> lastWhole_;  // of any budget: what a waiter past its time gets

    THeapTrimmer trimmer_;
    std::thread deadlineWatch_;
};
