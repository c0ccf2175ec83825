// SPDX-License-Identifier: MIT
#include "Exporter.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>

#include "NetAddress.h"
#include "NumberText.h"
#include "QueryBatch.h"
#include "SystemResolver.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWordingMargin(250);

THttpReply TextReply(unsigned status, std::string line) {
    THttpReply reply;
    reply.Status = status;
    reply.Body = std::move(line) + "\n";
    return reply;
}

// The probe's time bounds all of a server's questions together, with their re-sends inside it.
TBatchOptions BatchOptionsWithin(std::chrono::milliseconds budget, int retries, bool players) {
    TBatchOptions options;
    options.Query.TimeoutMs = static_cast<int>(budget.count());
    options.Query.Retries = retries;
    options.ServerBudgetMs = static_cast<int>(budget.count());
    options.Players = players;
    return options;
}

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// A /probe answer for a server that was never asked (its name did not resolve in time).
THttpReply DownReply(std::string_view code, double seconds) {
    TServerSample sample;
    sample.ErrorCode = code;
    sample.DurationSeconds = seconds;
    THttpReply reply;
    reply.ContentType = kMetricsContentType;
    reply.Body = ServerMetricsText(sample);
    return reply;
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseSecondsText(std::string_view text) {
    return ReadDuration(text, TBareUnit::Seconds, std::chrono::milliseconds(0),
                        std::chrono::seconds(3600));
}

TExporter::TExporter(TExporterConfig config)
    : config_(std::move(config)), resolver_(SystemResolver()) {
    // Each target text is read once, here; the targets file's reader refused the bad ones.
    targets_.reserve(config_.Targets.size());
    for (const std::string& text : config_.Targets) {
        targets_.push_back(TBatchTarget::Of(ReadProbeTarget(text)));
    }
}

void TExporter::SetHostLookup(THostLookup lookup) {
    resolver_ = ResolverOf(std::move(lookup));
}

std::chrono::milliseconds TExporter::Budget(std::optional<std::string_view> scrapeTimeout) const {
    std::chrono::milliseconds budget(config_.TimeoutMs);
    if (scrapeTimeout) {
        if (const auto scraper = ParseSecondsText(*scrapeTimeout)) {
            budget =
                std::min(budget, *scraper - std::chrono::milliseconds(config_.TimeoutOffsetMs));
        }
    }
    // A scraper that leaves no time at all still gets an answer: every server as timed out.
    return std::max(budget, std::chrono::milliseconds(1));
}

TExporter::TSamples TExporter::Ask(const std::vector<std::string>* labels,
                                   const std::vector<TBatchTarget>& targets,
                                   std::chrono::milliseconds budget) {
    // The samples and every a2s_info label text in one block each: ten thousand servers' labels
    // as many small strings would be scattered among what the batch frees, and pin its pages.
    struct THeld {
        std::vector<TServerSample> Servers;
        std::string Labels;
    };
    auto held = std::make_shared<THeld>();
    held->Servers.resize(targets.size());
    std::vector<std::string> infoLabels(targets.size());
    TQueryBatch batch(BatchOptionsWithin(budget, config_.Retries, config_.Players));
    batch.SetResolver(resolver_);
    const TClock::time_point start = TClock::now();
    batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        held->Servers[index] =
            SampleOf(labels ? std::string_view((*labels)[index]) : std::string_view(), outcome,
                     SecondsSince(start), config_.MaxPlayerSeries, infoLabels[index]);
        stats_.CountServer(held->Servers[index].ErrorCode);
    });
    std::size_t total = 0;
    for (const std::string& text : infoLabels) {
        total += text.size();
    }
    held->Labels.reserve(total);
    for (const std::string& text : infoLabels) {
        held->Labels += text;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < infoLabels.size(); ++i) {
        held->Servers[i].InfoLabels =
            std::string_view(held->Labels).substr(at, infoLabels[i].size());
        at += infoLabels[i].size();
    }
    return TSamples(held, &held->Servers);
}

THttpReply TExporter::Probe(std::optional<std::string_view> target,
                            std::optional<std::string_view> scrapeTimeout) {
    const TClock::time_point start = TClock::now();
    if (config_.Allow.Empty()) {
        return TextReply(403,
                         "/probe is off: start ostrevan-exporter with --allow CIDR for the "
                         "networks it may ask");
    }
    // Counted before anything waits, and given back on every way out.
    struct TSlot {
        std::atomic<int>& count;
        ~TSlot() { --count; }
    } slot{probesInFlight_};
    if (++probesInFlight_ > config_.MaxProbes) {
        return TextReply(503, "too many probes at once (--max-probes " +
                                  std::to_string(config_.MaxProbes) + "); try again");
    }
    if (!target || target->empty()) {
        return TextReply(400, "/probe needs ?target=HOST[:PORT]");
    }
    const TTargetReading parsed = ReadProbeTarget(*target);
    if (!parsed.Ok()) {
        return TextReply(400, "bad target: " + TargetFaultText(*target, parsed.Fault));
    }
    const std::chrono::milliseconds budget = Budget(scrapeTimeout);
    const TClock::time_point deadline = start + budget;

    // A name is looked up here, on this thread and within the probe's time, so that the address
    // checked against --allow is the one asked.
    std::optional<TIpAddress> address = parsed.Host.Address;
    if (parsed.Host.Kind == THostKind::Name) {
        TResolveOutcome found;
        try {
            found = resolver_(parsed.Host.Name, deadline);
        } catch (...) {
            found.Status = TResolveStatus::NotFound;
        }
        address = FirstAddress(found);
        if (!address) {
            const std::string_view code =
                found.Status == TResolveStatus::TimedOut ? "timeout" : "host_not_found";
            stats_.CountServer(code);
            stats_.CountProbe(SecondsSince(start));
            return DownReply(code, SecondsSince(start));
        }
    }
    if (!address) {
        return TextReply(400, "bad target: no address in " + std::string(*target));
    }
    if (!config_.Allow.Allows(*address)) {
        return TextReply(403, "target outside --allow: " + std::string(*target));
    }

    // The address as found, so that the batch asks exactly what was allowed.
    const std::vector<TBatchTarget> targets = {
        TBatchTarget::Of(TSocketAddr{*address, parsed.Port})};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    const TSamples samples = Ask(nullptr, targets, std::max(left, std::chrono::milliseconds(1)));
    TServerSample sample = samples->front();
    sample.DurationSeconds = SecondsSince(start);
    stats_.CountProbe(sample.DurationSeconds);
    THttpReply reply;
    reply.ContentType = kMetricsContentType;
    reply.Body = ServerMetricsText(sample);
    return reply;
}

TExporter::TSamples TExporter::TargetSamples(std::chrono::milliseconds budget) {
    const TClock::time_point deadline = TClock::now() + budget;
    std::unique_lock lock(cacheMutex_);
    for (;;) {
        if (cache_ &&
            TClock::now() - cache_->TakenAt < std::chrono::milliseconds(config_.MinIntervalMs)) {
            return cache_->Servers;
        }
        if (!refreshing_) {
            break;
        }
        // Another scrape is asking them now: its answers are this scrape's too. Its batch ends
        // by its own bound; what is left after that is the words of its answers.
        const TClock::time_point waitEnd = std::max(deadline, refreshEnds_) + kWordingMargin;
        if (!cacheReady_.wait_until(lock, waitEnd, [this] { return !refreshing_; })) {
            return cache_ ? cache_->Servers : nullptr;
        }
        if (cache_) {
            return cache_->Servers;
        }
    }
    refreshing_ = true;
    refreshEnds_ = deadline;
    // The old results are past their interval: nobody gets them any more (answers being sent
    // hold their own reference), so their memory goes before the batch needs its own.
    cache_.reset();
    lock.unlock();

    const TClock::time_point takenAt = TClock::now();
    TSamples servers;
    try {
        servers = Ask(&config_.Targets, targets_, budget);
        stats_.CountBatch(SecondsSince(takenAt));
        // A batch of many servers leaves megabytes free in the heap that a service idle until
        // its next scrape has no use for: they go back to the system.
        ::malloc_trim(0);
    } catch (...) {
        lock.lock();
        refreshing_ = false;
        cacheReady_.notify_all();
        throw;
    }
    lock.lock();
    cache_ = TSnapshot{servers, takenAt};
    refreshing_ = false;
    cacheReady_.notify_all();
    return servers;
}

THttpReply TExporter::Metrics(std::optional<std::string_view> scrapeTimeout) {
    THttpReply reply;
    reply.ContentType = kMetricsContentType;
    TSamples servers;
    if (!config_.Targets.empty()) {
        try {
            servers = TargetSamples(Budget(scrapeTimeout));
        } catch (const std::exception& error) {
            return TextReply(500, std::string("cannot ask the targets: ") + error.what());
        }
    }
    reply.Body = stats_.Text(probesInFlight_.load(), config_.Targets.size());
    if (servers) {
        reply.Stream = std::make_shared<TServerMetrics>(servers, true);
    }
    return reply;
}

THttpReply TExporter::Index() const {
    THttpReply reply;
    reply.ContentType = "text/html; charset=utf-8";
    reply.Body =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
        "<title>Ostrevan exporter</title></head>\n<body>\n<h1>Ostrevan exporter</h1>\n"
        "<p>Game servers' state over Valve's server query protocol, for Prometheus.</p>\n<ul>\n"
        "<li><a href=\"metrics\">/metrics</a>: the exporter's own metrics and its targets "
        "file's servers</li>\n"
        "<li><a href=\"probe?target=127.0.0.1:27015\">/probe?target=HOST:PORT</a>: one "
        "server (within --allow)</li>\n</ul>\n</body>\n</html>\n";
    return reply;
}
