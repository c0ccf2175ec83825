// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The exporter's own metrics (ostrevan_exporter_...): the servers it asked, why they failed, how
// long the probes took, and the HTTP requests it answered. Safe to use from every thread.
class TExporterStats {
public:
    // `failureCodes`: every code a server can fail with, so that each failure series exists from
    // the start (a counter that appears only at its first increase hides that first increase
    // from rate()).
    // `version`: the program's, for ostrevan_exporter_build_info.
    TExporterStats(std::span<const std::string_view> failureCodes, std::string version);

    void CountRequest(std::string_view handler, unsigned status);
    // One server asked: by /probe (`probe`) or in a targets file's batch.
    void CountServer(std::optional<std::string_view> errorCode);
    void CountProbe(double seconds);
    void CountBatch(double seconds);
    // A reload (SIGHUP, POST /-/reload) of the targets file and the web configuration.
    void CountReload(bool succeeded);

    // The exporter's gauges of the moment, and the HTTP server's refusals so far.
    struct TGauges {
        int ProbesInFlight = 0;
        std::size_t Targets = 0;
        std::size_t Connections = 0;
        // Connections the server refused or closed unanswered: each reason (a label value that
        // outlives the server) and its count.
        std::vector<std::pair<std::string_view, std::uint64_t>> Rejected;
    };
    // The families, each with its header, the process' and the build's among them.
    std::string Text(const TGauges& gauges, bool openMetrics = false) const;

private:
    const std::string version_;
    static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                        0.1,   0.25,   0.5,   1,    2.5,   5};
    mutable std::mutex mutex_;
    std::uint64_t servers_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> failures_;
    std::map<std::pair<std::string, unsigned>, std::uint64_t, std::less<>> requests_;
    std::array<std::uint64_t, kBuckets.size()> probeBuckets_{};
    std::uint64_t probes_ = 0;
    double probeSeconds_ = 0;
    std::uint64_t batches_ = 0;
    double lastBatchSeconds_ = 0;
    bool lastReloadSucceeded_ = true;
    double lastReloadSuccessTime_ = 0;  // the start counts as one
};
