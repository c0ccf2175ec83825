// SPDX-License-Identifier: MIT
#include "Exporter.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>

#include "AddressText.h"
#include "ExporterOptions.h"
#include "NetAddress.h"
#include "QueryBatch.h"

namespace {

using TClock = std::chrono::steady_clock;

// Budgets whose snapshots are kept at once: a scraper or two in practice.
constexpr std::size_t kMaxBudgets = 4;
// After a batch, the first trim waits this long for the answers to be written and freed.
constexpr std::chrono::milliseconds kTrimDelay(200);

THttpReply TextReply(unsigned status, std::string line) {
    THttpReply reply;
    reply.Status = status;
    reply.Body = std::move(line) + "\n";
    return reply;
}

// The probe's time bounds all of a server's questions together, with their re-sends inside it.
TBatchOptions BatchOptionsWithin(std::chrono::milliseconds budget, int retries, bool players,
                                 const std::atomic<bool>* stop) {
    TBatchOptions options;
    options.Query.TimeoutMs = static_cast<int>(budget.count());
    options.Query.Retries = retries;
    options.ServerBudgetMs = static_cast<int>(budget.count());
    options.Players = players;
    options.StopFlag = stop;
    return options;
}

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

void SetMetricsForm(THttpReply& reply, bool openMetrics) {
    reply.ContentType = openMetrics ? kOpenMetricsContentType : kMetricsContentType;
    if (openMetrics) {
        reply.Trailer = kOpenMetricsEnd;
    }
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseSecondsText(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 4 || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    long seconds = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    long millis = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    if (seconds > 3600 || (seconds == 3600 && millis > 0)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(seconds * 1000 + millis);
}

TExporter::TExporter(TExporterConfig config)
    : config_(std::move(config)),
      log_(config_.LogLevel, config_.LogFormat),
      targets_(std::make_shared<const std::vector<std::string>>(config_.Targets)),
      trimmer_([this] { Trim(); }) {
    static const TAsyncResolver systemResolver;
    resolver_ = systemResolver.AsFunction();
    config_.Targets.clear();
    config_.Targets.shrink_to_fit();
}

TExporter::~TExporter() {
    {
        const std::lock_guard lock(trimMutex_);
        trimStop_ = true;
    }
    trimWake_.notify_all();
    trimmer_.join();
}

void TExporter::Trim() {
    std::unique_lock lock(trimMutex_);
    for (;;) {
        trimWake_.wait(lock, [this] { return trimWanted_ || trimStop_; });
        if (trimStop_) {
            return;
        }
        trimWanted_ = false;
        if (trimWake_.wait_for(lock, kTrimDelay, [this] { return trimStop_; })) {
            return;
        }
        lock.unlock();
        // A batch of many servers leaves megabytes free in the heap that a service idle until
        // its next scrape has no use for: they go back to the system.
        ::malloc_trim(0);
        lock.lock();
    }
}

std::size_t TExporter::TargetCount() {
    const std::lock_guard lock(cacheMutex_);
    return targets_->size();
}

bool TExporter::ReloadTargets(std::string& error) {
    if (!config_.TargetsFile) {
        return true;
    }
    TTargetsRead read = ReadTargetsFile(*config_.TargetsFile);
    if (!read.Error.empty()) {
        error = read.Error;
        return false;
    }
    read.Targets.shrink_to_fit();
    auto targets = std::make_shared<const std::vector<std::string>>(std::move(read.Targets));
    const std::lock_guard lock(cacheMutex_);
    targets_ = std::move(targets);
    ++generation_;
    return true;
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

TExporter::TSamples TExporter::Ask(const TTargets& labels, const std::vector<TBatchTarget>& targets,
                                   std::chrono::milliseconds budget) {
    // The samples and every a2s_info label text in one block each: ten thousand servers' labels
    // as many small strings would be scattered among what the batch frees, and pin its pages.
    // The target labels point into the targets list, which the samples keep alive.
    struct THeld {
        std::vector<TServerSample> Servers;
        std::string Labels;
        TTargets Targets;
    };
    auto held = std::make_shared<THeld>();
    held->Targets = labels;
    held->Servers.resize(targets.size());
    std::vector<std::string> infoLabels(targets.size());
    TQueryBatch batch(BatchOptionsWithin(budget, config_.Retries, config_.Players, &stop_));
    // A name in the targets file is looked up within the batch's time.
    const TClock::time_point start = TClock::now();
    const TClock::time_point deadline = start + budget;
    batch.SetHostLookup([resolver = resolver_, deadline](const std::string& name) {
        const TResolveOutcome outcome = resolver(name, deadline);
        return outcome.Status == TResolveStatus::Found && !outcome.Addresses.empty()
                   ? std::optional<TIpAddress>(outcome.Addresses.front())
                   : std::nullopt;
    });
    batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        held->Servers[index] =
            SampleOf(labels ? std::string_view((*labels)[index]) : std::string_view(), *outcome,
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
                            std::optional<std::string_view> scrapeTimeout, bool openMetrics) {
    if (config_.Allow.Empty()) {
        return TextReply(403,
                         "/probe is off: start ostrevan-exporter with --allow CIDR for the "
                         "networks it may ask");
    }
    std::optional<TProbeSlot> slot = ReserveProbe();
    if (!slot) {
        return ProbesBusy();
    }
    return Probe(std::move(*slot), target, scrapeTimeout, openMetrics);
}

std::optional<TProbeSlot> TExporter::ReserveProbe() {
    // Counted before anything waits, and given back on every way out.
    TProbeSlot slot(&probesInFlight_);
    if (++probesInFlight_ > config_.MaxProbes) {
        return std::nullopt;
    }
    return slot;
}

THttpReply TExporter::ProbesBusy() const {
    return TextReply(503, "too many probes at once (--max-probes " +
                              std::to_string(config_.MaxProbes) + "); try again");
}

THttpReply TExporter::Probe(TProbeSlot, std::optional<std::string_view> target,
                            std::optional<std::string_view> scrapeTimeout, bool openMetrics) {
    const TClock::time_point start = TClock::now();
    if (!target || target->empty()) {
        return TextReply(400, "/probe needs ?target=HOST[:PORT]");
    }
    std::string error;
    const std::optional<TProbeTarget> parsed = ParseProbeTarget(*target, &error);
    if (!parsed) {
        return TextReply(400, "bad target: " + error);
    }
    const std::chrono::milliseconds budget = Budget(scrapeTimeout);
    const TClock::time_point deadline = start + budget;
    // One answer for a name that does not resolve (in time) and for an address outside the
    // list: the exporter tells nobody which names exist.
    const THttpReply outside = TextReply(403, "target outside --allow: " + std::string(*target));

    // The address as the batch would read the host text; a name is looked up here, in this
    // probe's slot and within its time, so that the address checked against --allow is the one
    // asked.
    const THostReading reading =
        ReadHostText(parsed->IsIPv6 ? "[" + parsed->Host + "]" : parsed->Host);
    std::optional<TIpAddress> address = reading.Address;
    if (reading.Kind == THostKind::Name) {
        const TResolveOutcome found = resolver_(parsed->Host, deadline);
        address.reset();
        if (found.Status == TResolveStatus::Found) {
            const auto allowed =
                std::find_if(found.Addresses.begin(), found.Addresses.end(),
                             [this](const TIpAddress& a) { return config_.Allow.Allows(a); });
            if (allowed != found.Addresses.end()) {
                address = *allowed;
            }
        }
        if (!address) {
            return outside;
        }
    }
    if (!address) {
        return TextReply(400, "bad target: no address in " + std::string(*target));
    }
    if (!config_.Allow.Allows(*address)) {
        return outside;
    }

    // The address as found, so that the batch asks exactly what was allowed.
    const std::vector<TBatchTarget> targets = {
        {FormatHost(*address), std::to_string(parsed->Port)}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    const TSamples samples = Ask(nullptr, targets, std::max(left, std::chrono::milliseconds(1)));
    TServerSample sample = samples->front();
    sample.DurationSeconds = SecondsSince(start);
    stats_.CountProbe(sample.DurationSeconds);
    THttpReply reply;
    SetMetricsForm(reply, openMetrics);
    reply.Body = ServerMetricsText(sample) + reply.Trailer;
    reply.Trailer.clear();
    return reply;
}

TExporter::TBudgetEntry& TExporter::EntryFor(std::chrono::milliseconds budget) {
    if (entries_.size() >= kMaxBudgets && !entries_.count(budget)) {
        // The one used longest ago goes, unless it is being refreshed.
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!it->second.Refreshing &&
                (oldest == entries_.end() || it->second.LastUsed < oldest->second.LastUsed)) {
                oldest = it;
            }
        }
        if (oldest != entries_.end()) {
            entries_.erase(oldest);
        }
    }
    TBudgetEntry& entry = entries_[budget];
    entry.LastUsed = TClock::now();
    return entry;
}

TExporter::TSamples TExporter::TargetSamples(std::chrono::milliseconds budget,
                                             TClock::time_point arrived) {
    // A batch of this budget that began earlier ends by this scrape's own bound; half the
    // offset (at least 50 ms) is the time its answers take to be worded, and this scrape's to
    // be written.
    const TClock::time_point deadline =
        arrived + budget + std::chrono::milliseconds(std::max(config_.TimeoutOffsetMs / 2, 50));
    std::unique_lock lock(cacheMutex_);
    const auto fresh = [this](const TBudgetEntry& entry) {
        return entry.Latest && entry.Latest->Generation == generation_ &&
               TClock::now() - entry.Latest->TakenAt <
                   std::chrono::milliseconds(config_.MinIntervalMs);
    };
    TBudgetEntry* entry = &EntryFor(budget);
    if (fresh(*entry)) {
        return entry->Latest->Servers;
    }
    if (entry->Refreshing) {
        // Another scrape of the same budget is asking them now: its answers are this one's
        // too, as long as they come by this scrape's own deadline. Past it, the latest whole
        // snapshot serves.
        cacheReady_.wait_until(lock, deadline, [&] {
            entry = &EntryFor(budget);
            return !entry->Refreshing;
        });
        entry = &EntryFor(budget);
        if (fresh(*entry)) {
            return entry->Latest->Servers;
        }
        if (entry->Latest) {
            return entry->Latest->Servers;
        }
        return lastWhole_ ? lastWhole_->Servers : nullptr;
    }
    if (arrived + budget <= TClock::now()) {
        // Its time went in the queue for a thread: a batch now could only call every server
        // down. The latest whole results serve it instead.
        return entry->Latest ? entry->Latest->Servers : lastWhole_ ? lastWhole_->Servers : nullptr;
    }
    entry->Refreshing = true;
    const TTargets targetTexts = targets_;
    const std::uint64_t generation = generation_;
    lock.unlock();

    // Whatever happens, the entry is not left refreshing.
    struct TDone {
        TExporter& Exporter;
        std::chrono::milliseconds Budget;
        std::optional<TSnapshot> Snapshot;
        ~TDone() {
            {
                const std::lock_guard lock(Exporter.cacheMutex_);
                TBudgetEntry& entry = Exporter.EntryFor(Budget);
                entry.Refreshing = false;
                if (Snapshot) {
                    entry.Latest = Snapshot;
                    Exporter.lastWhole_ = Snapshot;
                }
            }
            Exporter.cacheReady_.notify_all();
        }
    } done{*this, budget, std::nullopt};

    std::vector<TBatchTarget> targets;
    targets.reserve(targetTexts->size());
    for (const std::string& text : *targetTexts) {
        const THostPortText split = SplitAddressText(text);
        targets.push_back({split.Host, split.Port.value_or("27015")});
    }
    const TClock::time_point takenAt = TClock::now();
    // A scrape that waited for a thread has that much less time: the batch ends by its bound.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(arrived + budget - TClock::now());
    const TSamples servers =
        Ask(targetTexts, targets, std::clamp(left, std::chrono::milliseconds(1), budget));
    stats_.CountBatch(SecondsSince(takenAt));
    done.Snapshot = TSnapshot{servers, takenAt, generation};
    {
        const std::lock_guard trimLock(trimMutex_);
        trimWanted_ = true;
    }
    trimWake_.notify_all();
    return servers;
}

THttpReply TExporter::Metrics(std::optional<std::string_view> scrapeTimeout,
                              std::chrono::steady_clock::time_point arrived, bool openMetrics,
                              std::size_t connections) {
    THttpReply reply;
    SetMetricsForm(reply, openMetrics);
    TSamples servers;
    if (TargetCount() > 0) {
        try {
            servers = TargetSamples(Budget(scrapeTimeout), arrived);
        } catch (const std::exception& error) {
            return TextReply(503, std::string("cannot ask the targets: ") + error.what());
        }
    }
    reply.Body = stats_.Text({probesInFlight_.load(), TargetCount(), connections}, openMetrics);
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
        "server (within --allow)</li>\n"
        "<li><a href=\"-/healthy\">/-/healthy</a>, <a href=\"-/ready\">/-/ready</a>: whether "
        "it runs and serves</li>\n</ul>\n</body>\n</html>\n";
    return reply;
}
