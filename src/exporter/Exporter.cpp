// SPDX-License-Identifier: MIT
#include "exporter/Exporter.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "address/NetAddress.h"
#include "batch/QueryBatch.h"
#include "batch/SystemResolver.h"
#include "exporter/ExporterOptions.h"
#include "options/NumberText.h"
#include "report/TraceText.h"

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

// A text as HTML shows it: the five characters with a meaning there escaped.
std::string HtmlText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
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
    return ReadDuration(text, TBareUnit::Seconds, std::chrono::milliseconds(0),
                        std::chrono::seconds(3600));
}

TExporter::TExporter(TExporterConfig config)
    : config_(std::move(config)),
      log_(config_.LogLevel, config_.LogFormat),
      resolver_(SystemResolver()),
      targets_(std::make_shared<const std::vector<std::string>>(config_.Targets)),
      trimmer_([this] { Trim(); }),
      deadlineWatch_([this] { WatchDeadlines(); }) {
    config_.Targets.clear();
    config_.Targets.shrink_to_fit();
}

void TExporter::SetHostLookup(THostLookup lookup) {
    resolver_ = ResolverOf(std::move(lookup));
}

TExporter::~TExporter() {
    stop_ = true;
    probeLoop_.Drain();
    {
        const std::lock_guard lock(trimMutex_);
        trimStop_ = true;
    }
    trimWake_.notify_all();
    trimmer_.join();
    {
        const std::lock_guard lock(cacheMutex_);
        watchStop_ = true;
    }
    deadlineWake_.notify_all();
    deadlineWatch_.join();
}

void TExporter::SetBatchRunner(TBatchRunner runner) {
    const std::lock_guard lock(runnerMutex_);
    runner_ = std::move(runner);
}

void TExporter::WatchDeadlines() {
    std::unique_lock lock(cacheMutex_);
    while (!watchStop_) {
        TClock::time_point next = TClock::time_point::max();
        std::vector<TWaiter> late;
        const TClock::time_point now = TClock::now();
        for (auto& [budget, entry] : entries_) {
            auto& waiters = entry.Waiters;
            for (auto it = waiters.begin(); it != waiters.end();) {
                if (it->Deadline <= now) {
                    late.push_back(std::move(*it));
                    it = waiters.erase(it);
                } else {
                    next = std::min(next, it->Deadline);
                    ++it;
                }
            }
        }
        if (!late.empty()) {
            // Past its own time, a scrape gets the latest whole results of its own budget, or
            // of any: never an answer without its servers while one exists.
            const TResults servers = lastWhole_ ? lastWhole_->Servers : TResults{};
            lock.unlock();
            Answer(late, servers);
            lock.lock();
            continue;
        }
        if (next == TClock::time_point::max()) {
            deadlineWake_.wait(lock);
        } else {
            deadlineWake_.wait_until(lock, next);
        }
    }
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
        const std::function<void()> trim = trimHeap_;
        lock.unlock();
        // A batch of many servers leaves megabytes free in the heap that a service idle until
        // its next scrape has no use for: they go back to the system.
        trim();
        lock.lock();
    }
}

void TExporter::SetHeapTrim(std::function<void()> trim) {
    const std::lock_guard lock(trimMutex_);
    trimHeap_ = std::move(trim);
}

std::size_t TExporter::TargetCount() {
    const std::lock_guard lock(cacheMutex_);
    return targets_->size();
}

std::optional<std::string> TExporter::ReloadTargets() {
    if (!config_.TargetsFile) {
        return std::nullopt;
    }
    TTargetsRead read = ReadTargetsFile(*config_.TargetsFile);
    if (!read.Error.empty()) {
        return read.Error;
    }
    read.Targets.shrink_to_fit();
    auto targets = std::make_shared<const std::vector<std::string>>(std::move(read.Targets));
    const std::lock_guard lock(cacheMutex_);
    targets_ = std::move(targets);
    ++generation_;
    return std::nullopt;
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
    TBatchOptions options = BatchOptionsWithin(budget, config_.Retries, config_.Players, &stop_);
    options.SendsPerSecond = config_.TargetsRate;
    TQueryBatch batch(options);
    // A name in the targets file is looked up within the batch's time.
    batch.SetResolver(resolver_);
    const TClock::time_point start = TClock::now();
    batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        held->Servers[index] = SampleOf((*labels)[index], outcome, SecondsSince(start),
                                        config_.MaxPlayerSeries, infoLabels[index]);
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
                            std::optional<std::string_view> scrapeTimeout, bool openMetrics,
                            bool debug) {
    if (config_.Allow.Empty()) {
        return TextReply(403,
                         "/probe is off: start ostrevan-exporter with --allow CIDR for the "
                         "networks it may ask");
    }
    std::optional<TProbeSlot> slot = ReserveProbe();
    if (!slot) {
        return ProbesBusy();
    }
    return Probe(std::move(*slot), target, scrapeTimeout, openMetrics, debug);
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

THttpReply TExporter::Probe(TProbeSlot slot, std::optional<std::string_view> target,
                            std::optional<std::string_view> scrapeTimeout, bool openMetrics,
                            bool debug) {
    std::promise<THttpReply> answer;
    std::future<THttpReply> answered = answer.get_future();
    Probe(std::move(slot), target, scrapeTimeout, openMetrics, debug,
          [&answer](THttpReply reply) { answer.set_value(std::move(reply)); });
    return answered.get();
}

bool TExporter::ProbeLooksUp(std::optional<std::string_view> target) {
    if (!target || target->empty()) {
        return false;
    }
    const TTargetReading parsed = ReadProbeTarget(*target);
    return parsed.Ok() && parsed.Host.Kind == THostKind::Name;
}

void TExporter::Probe(TProbeSlot slot, std::optional<std::string_view> target,
                      std::optional<std::string_view> scrapeTimeout, bool openMetrics, bool debug,
                      TProbeDone done) {
    const TClock::time_point start = TClock::now();
    if (!target || target->empty()) {
        done(TextReply(400, "/probe needs ?target=HOST[:PORT]"));
        return;
    }
    const TTargetReading parsed = ReadProbeTarget(*target);
    if (!parsed.Ok()) {
        done(TextReply(400, "bad target: " + TargetFaultText(*target, parsed.Fault)));
        return;
    }
    const std::chrono::milliseconds budget = Budget(scrapeTimeout);
    const TClock::time_point deadline = start + budget;
    char within[32];
    std::snprintf(within, sizeof within, "%.3f", std::chrono::duration<double>(budget).count());
    std::string log = "probe target=" + std::string(*target) + " timeout=" + within + "\n";
    // One answer for a name that does not resolve (in time) and for an address outside the
    // list: the exporter tells nobody which names exist.
    const auto outside = [&] {
        done(TextReply(403, "target outside --allow: " + std::string(*target)));
    };

    // A name is looked up here, in this probe's slot and within its time, so that the address
    // checked against --allow is the one asked.
    std::optional<TIpAddress> address = parsed.Host.Address;
    if (parsed.Host.Kind == THostKind::Name) {
        // A resolver that fails outright (no socket left) is the exporter's own fault: it
        // reaches the HTTP side's 500, never a 403 that would blame the target.
        const TResolveOutcome found = resolver_(parsed.Host.Name, deadline);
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
            outside();
            return;
        }
        log += "lookup name=" + parsed.Host.Name + " address=" + FormatHost(*address) + "\n";
    }
    if (!address) {
        done(TextReply(400, "bad target: no address in " + std::string(*target)));
        return;
    }
    if (!config_.Allow.Allows(*address)) {
        outside();
        return;
    }

    // The probe's questions run on the probes' thread, as a batch of their own; what its
    // answer needs waits with them.
    struct TRun {
        TProbeSlot Slot;
        std::string Target;
        std::string Log;
        TClock::time_point Start;
        bool OpenMetrics = false;
        bool Debug = false;
        TProbeDone Done;
        TBatchOutcomePtr Outcome;
    };
    auto run = std::make_shared<TRun>(TRun{std::move(slot), std::string(*target), std::move(log),
                                           start, openMetrics, debug, std::move(done), nullptr});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    TBatchOptions options = BatchOptionsWithin(std::max(left, std::chrono::milliseconds(1)),
                                               config_.Retries, config_.Players, &stop_);
    options.Trace = true;
    // The address as found, so that the batch asks exactly what was allowed.
    auto batch = std::make_unique<TSteppedBatch>(
        options, resolver_, std::vector{TBatchTarget::Of(TSocketAddr{*address, parsed.Port})},
        [run](std::size_t, const TBatchOutcomePtr& outcome) { run->Outcome = outcome; });
    probeLoop_.Post(std::move(batch), [this, run] {
        try {
            if (!run->Outcome) {
                throw std::runtime_error("the probe ended without an outcome");
            }
            std::string infoLabels;
            TServerSample sample = SampleOf({}, run->Outcome, SecondsSince(run->Start),
                                            config_.MaxPlayerSeries, infoLabels);
            sample.InfoLabels = infoLabels;
            stats_.CountServer(sample.ErrorCode);
            stats_.CountProbe(sample.DurationSeconds);
            const std::string trace =
                run->Outcome->Trace ? TraceText(*run->Outcome->Trace) : std::string();
            run->Done(
                Answered(run->Target, sample, run->Log + trace, run->OpenMetrics, run->Debug));
        } catch (const std::exception& error) {
            run->Done(TextReply(500, std::string("internal error: ") + error.what()));
        }
    });
}

THttpReply TExporter::Answered(std::string_view target, const TServerSample& sample,
                               std::string log, bool openMetrics, bool debug) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", sample.DurationSeconds);
    const std::string result = sample.ErrorCode ? std::string(*sample.ErrorCode) : "up";
    log += "result up=" + std::string(sample.ErrorCode ? "0" : "1");
    if (sample.ErrorCode) {
        log += " code=" + result;
    }
    log += " duration=" + std::string(seconds) + "\n";
    THttpReply reply;
    if (debug) {
        reply.Body = "Logs for the probe:\n" + log + "\nMetrics that would have been returned:\n" +
                     ServerMetricsText(sample);
    } else {
        SetMetricsForm(reply, openMetrics);
        reply.Body = ServerMetricsText(sample) + reply.Trailer;
        reply.Trailer.clear();
    }
    history_.Add(std::string(target), result, sample.DurationSeconds, std::move(log));
    return reply;
}

TExporter::TBudgetEntry& TExporter::EntryFor(std::chrono::milliseconds budget) {
    TBudgetEntry& entry = entries_[budget];
    entry.LastUsed = TClock::now();
    // Beyond kMaxBudgets the ones used longest ago go, unless they are being refreshed.
    while (entries_.size() > kMaxBudgets) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != budget && !it->second.Refreshing &&
                (oldest == entries_.end() || it->second.LastUsed < oldest->second.LastUsed)) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) {
            break;
        }
        entries_.erase(oldest);
    }
    return entry;
}

bool TExporter::BudgetsBusy(std::chrono::milliseconds budget) const {
    return entries_.count(budget) == 0 && entries_.size() >= kMaxBudgets &&
           std::all_of(entries_.begin(), entries_.end(),
                       [](const auto& entry) { return entry.second.Refreshing; });
}

void TExporter::Metrics(TMetricsAsk ask, TMetricsDone done) {
    if (TargetCount() == 0) {
        done(MetricsReply({}, ask));
        return;
    }
    const std::chrono::milliseconds budget = Budget(ask.ScrapeTimeout);
    // A batch of this budget that began earlier ends by this scrape's own bound; half the
    // offset (at least 50 ms) is the time its answers take to be worded, and this scrape's to
    // be written.
    const TClock::time_point deadline =
        ask.Arrived + budget + std::chrono::milliseconds(std::max(config_.TimeoutOffsetMs / 2, 50));
    std::unique_lock lock(cacheMutex_);
    if (BudgetsBusy(budget)) {
        // As many batches run as budgets are kept: a scraper of yet another time-out gets the
        // latest whole results rather than a batch of its own.
        const TResults servers = lastWhole_ ? lastWhole_->Servers : TResults{};
        lock.unlock();
        done(MetricsReply(servers, ask));
        return;
    }
    TBudgetEntry& entry = EntryFor(budget);
    if (entry.Latest && entry.Latest->Generation == generation_ &&
        TClock::now() - entry.Latest->TakenAt < std::chrono::milliseconds(config_.MinIntervalMs)) {
        const TResults servers = entry.Latest->Servers;
        lock.unlock();
        done(MetricsReply(servers, ask));
        return;
    }
    if (!entry.Refreshing && ask.Arrived + budget <= TClock::now()) {
        // Its time went before it was read: a batch now could only call every server down.
        const TResults servers = entry.Latest ? entry.Latest->Servers
                                 : lastWhole_ ? lastWhole_->Servers
                                              : TResults{};
        lock.unlock();
        done(MetricsReply(servers, ask));
        return;
    }
    const TClock::time_point arrived = ask.Arrived;
    entry.Waiters.push_back({deadline, std::move(ask), std::move(done)});
    deadlineWake_.notify_all();
    if (entry.Refreshing) {
        return;  // another scrape of this budget started the batch: its answers serve this one
    }
    entry.Refreshing = true;
    lock.unlock();

    const auto refresh = [this, budget, arrived] { Refresh(budget, arrived); };
    bool posted = false;
    bool here = false;
    {
        // Held while the runner takes the job, so that a runner replaced at shutdown is never
        // called after its pool has gone.
        const std::lock_guard runnerLock(runnerMutex_);
        here = !runner_;
        posted = here || runner_(refresh);
    }
    if (here) {
        refresh();
    } else if (!posted) {
        lock.lock();
        TBudgetEntry& refused = EntryFor(budget);
        refused.Refreshing = false;
        std::vector<TWaiter> waiters = std::move(refused.Waiters);
        refused.Waiters.clear();
        lock.unlock();
        Answer(waiters, {}, "too many batches waiting; try again");
    }
}

void TExporter::Refresh(std::chrono::milliseconds budget, TClock::time_point arrived) {
    TTargets targetTexts;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(cacheMutex_);
        targetTexts = targets_;
        generation = generation_;
    }
    std::optional<TSnapshot> snapshot;
    std::optional<std::string> failure;
    try {
        std::vector<TBatchTarget> targets;
        targets.reserve(targetTexts->size());
        for (const std::string& text : *targetTexts) {
            targets.push_back(TBatchTarget::Of(ReadProbeTarget(text)));
        }
        const TClock::time_point takenAt = TClock::now();
        // A batch that waited for a thread has that much less time: it ends by its bound.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived + budget - takenAt);
        const TSamples servers =
            Ask(targetTexts, targets, std::clamp(left, std::chrono::milliseconds(1), budget));
        stats_.CountBatch(SecondsSince(takenAt));
        snapshot = TSnapshot{{servers, nullptr}, takenAt, generation};
    } catch (const std::exception& error) {
        failure = std::string("cannot ask the targets: ") + error.what();
    }
    std::vector<TWaiter> waiters;
    {
        const std::lock_guard lock(cacheMutex_);
        TBudgetEntry& entry = EntryFor(budget);
        entry.Refreshing = false;
        if (snapshot) {
            entry.Latest = snapshot;
            lastWhole_ = snapshot;
        }
        waiters = std::move(entry.Waiters);
        entry.Waiters.clear();
    }
    Answer(waiters, snapshot ? snapshot->Servers : TResults{}, failure);
    if (snapshot) {
        KeepDeflated(budget, *snapshot);
    }
    {
        const std::lock_guard trimLock(trimMutex_);
        trimWanted_ = true;
    }
    trimWake_.notify_all();
}

void TExporter::KeepDeflated(std::chrono::milliseconds budget, const TSnapshot& snapshot) {
    std::shared_ptr<const TDeflatedText> text;
    try {
        TServerMetrics metrics(snapshot.Servers.Samples, true);
        text = TDeflatedText::Of([&metrics](std::string& out) { return metrics.Next(out); });
    } catch (...) {
        return;  // no memory for it now: the samples keep serving
    }
    const std::lock_guard lock(cacheMutex_);
    // A snapshot replaced meanwhile (a newer batch, a reload) is left as it is.
    const auto keep = [&](std::optional<TSnapshot>& kept) {
        if (kept && kept->Servers.Samples == snapshot.Servers.Samples) {
            kept->Servers = {nullptr, text};
        }
    };
    if (const auto found = entries_.find(budget); found != entries_.end()) {
        keep(found->second.Latest);
    }
    keep(lastWhole_);
}

void TExporter::Answer(const std::vector<TWaiter>& waiters, const TResults& servers,
                       const std::optional<std::string>& failure) {
    for (const TWaiter& waiter : waiters) {
        try {
            waiter.Done(failure ? TextReply(503, *failure) : MetricsReply(servers, waiter.Ask));
        } catch (...) {
            // No memory for this answer: the next waiter may still get its own.
        }
    }
}

THttpReply TExporter::MetricsReply(const TResults& servers, const TMetricsAsk& ask) {
    THttpReply reply;
    SetMetricsForm(reply, ask.OpenMetrics);
    reply.Body =
        stats_.Text({probesInFlight_.load(), TargetCount(), ask.Connections}, ask.OpenMetrics);
    if (servers.Text) {
        reply.Deflated = servers.Text;
    } else if (servers.Samples) {
        reply.Stream = std::make_shared<TServerMetrics>(servers.Samples, true);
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
        "server (within --allow); with &amp;debug=true, its log</li>\n"
        "<li><a href=\"-/healthy\">/-/healthy</a>, <a href=\"-/ready\">/-/ready</a>: whether "
        "it runs and serves</li>\n</ul>\n"
        "<h2>Recent probes</h2>\n<table border=\"1\" cellpadding=\"3\">\n"
        "<tr><th>Target</th><th>Result</th><th>Duration (s)</th><th>Log</th></tr>\n";
    for (const TProbeHistory::TProbe& probe : history_.Recent()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", probe.DurationSeconds);
        reply.Body += "<tr><td>" + HtmlText(probe.Target) + "</td><td>" + HtmlText(probe.Result) +
                      "</td><td>" + seconds +
                      "</td><td><a href=\"logs?id=" + std::to_string(probe.Id) +
                      "\">log</a></td></tr>\n";
    }
    reply.Body += "</table>\n</body>\n</html>\n";
    return reply;
}

THttpReply TExporter::Logs(std::optional<std::string_view> id) const {
    std::uint64_t number = 0;
    if (!id || id->empty() ||
        std::from_chars(id->data(), id->data() + id->size(), number).ptr !=
            id->data() + id->size()) {
        return TextReply(400, "/logs needs ?id=N, the number of a recent probe (see /)");
    }
    const std::optional<std::string> log = history_.Log(number);
    if (!log) {
        return TextReply(404, "no recent probe " + std::string(*id) + ": only the last " +
                                  std::to_string(TProbeHistory::kKept) + " are kept");
    }
    THttpReply reply;
    reply.Body = *log;
    return reply;
}
