// SPDX-License-Identifier: MIT
#include "prometheus/ExporterStats.h"

#include <chrono>
#include <utility>

#include "prometheus/MetricsText.h"
#include "prometheus/ProcessMetrics.h"

namespace {

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TExporterStats::TExporterStats(std::span<const std::string_view> failureCodes, std::string version)
    : version_(std::move(version)), lastReloadSuccessTime_(UnixNow()) {
    for (const std::string_view code : failureCodes) {
        failures_.emplace(std::string(code), 0);
    }
}

void TExporterStats::CountRequest(std::string_view handler, unsigned status) {
    const std::lock_guard lock(mutex_);
    ++requests_[{std::string(handler), status}];
}

void TExporterStats::CountServer(std::optional<std::string_view> errorCode) {
    const std::lock_guard lock(mutex_);
    ++servers_;
    if (errorCode) {
        ++failures_[std::string(*errorCode)];
    }
}

void TExporterStats::CountProbe(double seconds) {
    const std::lock_guard lock(mutex_);
    ++probes_;
    probeSeconds_ += seconds;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        probeBuckets_[i] += seconds <= kBuckets[i];
    }
}

void TExporterStats::CountBatch(double seconds) {
    const std::lock_guard lock(mutex_);
    ++batches_;
    lastBatchSeconds_ = seconds;
}

void TExporterStats::CountReload(bool succeeded) {
    const std::lock_guard lock(mutex_);
    lastReloadSucceeded_ = succeeded;
    if (succeeded) {
        lastReloadSuccessTime_ = UnixNow();
    }
}

std::string TExporterStats::Text(const TGauges& gauges, bool openMetrics) const {
    std::string out;
    AppendProcessMetrics(out, openMetrics);
    AppendBuildInfo(out, version_);
    const std::lock_guard lock(mutex_);
    const bool om = openMetrics;
    AppendSingleSample(out, "ostrevan_exporter_servers_asked_total", "counter",
                       "Game servers asked, by /probe and in the targets file's batches.",
                       static_cast<double>(servers_), om);

    AppendFamilyHeader(out, "ostrevan_exporter_server_failures_total", "counter",
                       "Game servers that were down, by the cause of the failure.", om);
    for (const auto& [code, count] : failures_) {
        TSampleLine(out, "ostrevan_exporter_server_failures_total")
            .Label("code", code)
            .End(static_cast<double>(count));
    }

    AppendFamilyHeader(out, "ostrevan_exporter_probe_duration_seconds", "histogram",
                       "How long the answers of /probe took.", om);
    std::string bound;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        bound.clear();
        AppendSampleValue(bound, kBuckets[i]);
        TSampleLine(out, "ostrevan_exporter_probe_duration_seconds_bucket")
            .Label("le", bound)
            .End(static_cast<double>(probeBuckets_[i]));
    }
    TSampleLine(out, "ostrevan_exporter_probe_duration_seconds_bucket")
        .Label("le", "+Inf")
        .End(static_cast<double>(probes_));
    TSampleLine(out, "ostrevan_exporter_probe_duration_seconds_sum").End(probeSeconds_);
    TSampleLine(out, "ostrevan_exporter_probe_duration_seconds_count")
        .End(static_cast<double>(probes_));

    AppendSingleSample(out, "ostrevan_exporter_probes_in_flight", "gauge",
                       "Answers of /probe being worked on now.", gauges.ProbesInFlight, om);
    AppendSingleSample(out, "ostrevan_exporter_targets", "gauge", "Servers in the targets file.",
                       static_cast<double>(gauges.Targets), om);
    AppendSingleSample(out, "ostrevan_exporter_http_connections", "gauge",
                       "HTTP connections open now (at most --web.max-connections).",
                       static_cast<double>(gauges.Connections), om);

    if (!gauges.Rejected.empty()) {
        AppendFamilyHeader(out, "ostrevan_exporter_http_connections_rejected_total", "counter",
                           "HTTP connections the server refused or closed before an answer, by "
                           "reason.",
                           om);
        for (const auto& [reason, count] : gauges.Rejected) {
            TSampleLine(out, "ostrevan_exporter_http_connections_rejected_total")
                .Label("reason", reason)
                .End(static_cast<double>(count));
        }
    }

    AppendSingleSample(out, "ostrevan_exporter_target_batches_total", "counter",
                       "Batches that asked every server of the targets file.",
                       static_cast<double>(batches_), om);
    AppendSingleSample(out, "ostrevan_exporter_target_batch_duration_seconds", "gauge",
                       "How long the latest batch over the targets file took.", lastBatchSeconds_,
                       om);
    AppendSingleSample(
        out, "ostrevan_exporter_config_last_reload_successful", "gauge",
        "Whether the latest reload of the targets file and web configuration worked.",
        lastReloadSucceeded_ ? 1 : 0, om);
    AppendSingleSample(out, "ostrevan_exporter_config_last_reload_success_timestamp_seconds",
                       "gauge", "When the targets file and web configuration were last read whole.",
                       lastReloadSuccessTime_, om);

    AppendFamilyHeader(out, "ostrevan_exporter_http_requests_total", "counter",
                       "HTTP requests answered, by handler and status code.", om);
    for (const auto& [key, count] : requests_) {
        TSampleLine(out, "ostrevan_exporter_http_requests_total")
            .Label("handler", key.first)
            .Label("code", std::to_string(key.second))
            .End(static_cast<double>(count));
    }
    return out;
}
