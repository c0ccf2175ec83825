// SPDX-License-Identifier: MIT
#include "exporter/MetricsCache.h"

#include <algorithm>

#include "exporter/ScrapeBudget.h"
#include "exporter/ServerMetrics.h"
#include "prometheus/MetricsText.h"

namespace {

using TClock = std::chrono::steady_clock;

// Budgets whose snapshots are kept at once: a scraper or two in practice.
constexpr std::size_t kMaxBudgets = 4;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

}  // namespace

TMetricsCache::TMetricsCache(const TExporterConfig& config, const TNameResolver& resolver,
                             TExporterStats& stats, const std::atomic<bool>& stop,
                             std::function<int()> probesInFlight)
    : config_(config),
      resolver_(resolver),
      stats_(stats),
      stop_(stop),
      probesInFlight_(std::move(probesInFlight)),
      targets_(std::make_shared<const std::vector<std::string>>()),
      deadlineWatch_([this] { WatchDeadlines(); }) {}

TMetricsCache::~TMetricsCache() {
    {
        const std::lock_guard lock(mutex_);
        watchStop_ = true;
    }
    deadlineWake_.notify_all();
    deadlineWatch_.join();
}

void TMetricsCache::SetBatchRunner(TBatchRunner runner) {
    const std::lock_guard lock(runnerMutex_);
    runner_ = std::move(runner);
}

void TMetricsCache::SetTargets(std::vector<std::string> targets) {
    targets.shrink_to_fit();
    auto kept = std::make_shared<const std::vector<std::string>>(std::move(targets));
    const std::lock_guard lock(mutex_);
    targets_ = std::move(kept);
    ++generation_;
}

std::size_t TMetricsCache::TargetCount() {
    const std::lock_guard lock(mutex_);
    return targets_->size();
}

std::chrono::milliseconds TMetricsCache::Budget(
    std::optional<std::chrono::milliseconds> scraper) const {
    return ScrapeBudget(std::chrono::milliseconds(config_.TimeoutMs),
                        std::chrono::milliseconds(config_.TimeoutOffsetMs), scraper);
}

void TMetricsCache::WatchDeadlines() {
    std::unique_lock lock(mutex_);
    while (!watchStop_) {
        TClock::time_point next = TClock::time_point::max();
        const std::vector<TWaiter> late = TakeLate(next);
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

std::vector<TMetricsCache::TWaiter> TMetricsCache::TakeLate(TClock::time_point& next) {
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
    return late;
}

TMetricsCache::TSamples TMetricsCache::Ask(const TTargets& labels,
                                           std::chrono::milliseconds budget) {
    // The samples and every a2s_info value in one block each: ten thousand servers' values as
    // many small strings would be scattered among what the batch frees, and pin its pages.
    // The target labels point into the targets list, which the samples keep alive.
    struct THeld {
        std::vector<TServerSample> Servers;
        std::string Info;
        TTargets Targets;
    };
    std::vector<TBatchTarget> targets;
    targets.reserve(labels->size());
    for (const std::string& text : *labels) {
        targets.push_back(TBatchTarget::Of(ReadProbeTarget(text)));
    }
    auto held = std::make_shared<THeld>();
    held->Targets = labels;
    held->Servers.resize(targets.size());
    std::vector<std::string> infoTexts(targets.size());
    TBatchOptions options = BatchOptionsWithin(budget, config_.Retries, config_.Players, &stop_);
    options.SendsPerSecond = config_.TargetsRate;
    TQueryBatch batch(options);
    // A name in the targets file is looked up within the batch's time.
    batch.SetResolver(resolver_);
    const TClock::time_point start = TClock::now();
    batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        held->Servers[index] = SampleOf((*labels)[index], outcome, SecondsSince(start),
                                        config_.MaxPlayerSeries, infoTexts[index]);
        stats_.CountServer(held->Servers[index].ErrorCode);
    });
    std::size_t total = 0;
    for (const std::string& text : infoTexts) {
        total += text.size();
    }
    held->Info.reserve(total);
    for (std::size_t i = 0; i < infoTexts.size(); ++i) {
        MoveInfo(held->Servers[i], infoTexts[i], held->Info.data() + held->Info.size());
        held->Info += infoTexts[i];
    }
    return TSamples(held, &held->Servers);
}

TMetricsCache::TBudgetEntry& TMetricsCache::EntryFor(std::chrono::milliseconds budget) {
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

bool TMetricsCache::BudgetsBusy(std::chrono::milliseconds budget) const {
    return entries_.count(budget) == 0 && entries_.size() >= kMaxBudgets &&
           std::all_of(entries_.begin(), entries_.end(),
                       [](const auto& entry) { return entry.second.Refreshing; });
}

std::optional<TMetricsCache::TResults> TMetricsCache::ServedNow(const TAsk& ask,
                                                                std::chrono::milliseconds budget) {
    if (BudgetsBusy(budget)) {
        // As many batches run as budgets are kept: a scraper of yet another time-out gets the
        // latest whole results rather than a batch of its own.
        return lastWhole_ ? lastWhole_->Servers : TResults{};
    }
    TBudgetEntry& entry = EntryFor(budget);
    if (entry.Latest && entry.Latest->Generation == generation_ &&
        TClock::now() - entry.Latest->TakenAt < std::chrono::milliseconds(config_.MinIntervalMs)) {
        return entry.Latest->Servers;
    }
    if (!entry.Refreshing && ask.Arrived + budget <= TClock::now()) {
        // Its time went before it was read: a batch now could only call every server down.
        return entry.Latest ? entry.Latest->Servers : lastWhole_ ? lastWhole_->Servers : TResults{};
    }
    return std::nullopt;
}

void TMetricsCache::Metrics(const TAsk& ask, TDone done) {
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
    std::unique_lock lock(mutex_);
    if (const std::optional<TResults> servers = ServedNow(ask, budget)) {
        lock.unlock();
        done(MetricsReply(*servers, ask));
        return;
    }
    TBudgetEntry& entry = EntryFor(budget);
    const TClock::time_point arrived = ask.Arrived;
    entry.Waiters.push_back({deadline, ask, std::move(done)});
    deadlineWake_.notify_all();
    if (entry.Refreshing) {
        return;  // another scrape of this budget started the batch: its answers serve this one
    }
    entry.Refreshing = true;
    lock.unlock();
    StartRefresh(budget, arrived);
}

void TMetricsCache::StartRefresh(std::chrono::milliseconds budget, TClock::time_point arrived) {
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
        std::unique_lock lock(mutex_);
        TBudgetEntry& refused = EntryFor(budget);
        refused.Refreshing = false;
        std::vector<TWaiter> waiters = std::move(refused.Waiters);
        refused.Waiters.clear();
        lock.unlock();
        Answer(waiters, {},
               stop_ ? std::string(kShuttingDown) : "too many batches waiting; try again");
    }
}

void TMetricsCache::Refresh(std::chrono::milliseconds budget, TClock::time_point arrived) {
    TTargets targetTexts;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        targetTexts = targets_;
        generation = generation_;
    }
    std::optional<TSnapshot> snapshot;
    std::optional<std::string> failure;
    try {
        const TClock::time_point takenAt = TClock::now();
        // A batch that waited for a thread has that much less time: it ends by its bound.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived + budget - takenAt);
        const TSamples servers =
            Ask(targetTexts, std::clamp(left, std::chrono::milliseconds(1), budget));
        // A batch the stop cut short is no whole result: its scrapes are refused, and nothing
        // of it is kept.
        if (std::any_of(servers->begin(), servers->end(),
                        [](const TServerSample& sample) { return Interrupted(sample); })) {
            failure = std::string(kShuttingDown);
        } else {
            stats_.CountBatch(SecondsSince(takenAt));
            snapshot = TSnapshot{{servers, nullptr}, takenAt, generation};
        }
    } catch (const std::exception& error) {
        failure = std::string("cannot ask the targets: ") + error.what();
    }
    std::vector<TWaiter> waiters;
    {
        const std::lock_guard lock(mutex_);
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
    trimmer_.Wanted();
}

void TMetricsCache::KeepDeflated(std::chrono::milliseconds budget, const TSnapshot& snapshot) {
    std::shared_ptr<const TDeflatedText> text;
    try {
        TServerMetrics metrics(snapshot.Servers.Samples, true);
        text = TDeflatedText::Of([&metrics](std::string& out) { return metrics.Next(out); });
    } catch (...) {
        return;  // no memory for it now: the samples keep serving
    }
    const std::lock_guard lock(mutex_);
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

void TMetricsCache::Answer(const std::vector<TWaiter>& waiters, const TResults& servers,
                           const std::optional<std::string>& failure) {
    for (const TWaiter& waiter : waiters) {
        try {
            waiter.Done(failure ? PlainReply(503, *failure) : MetricsReply(servers, waiter.Ask));
        } catch (...) {
            // No memory for this answer: the next waiter may still get its own.
        }
    }
}

THttpReply TMetricsCache::MetricsReply(const TResults& servers, const TAsk& ask) {
    THttpReply reply;
    reply.ContentType = ask.OpenMetrics ? kOpenMetricsContentType : kMetricsContentType;
    if (ask.OpenMetrics) {
        reply.Trailer = kOpenMetricsEnd;
    }
    reply.Body = stats_.Text({probesInFlight_(), TargetCount(), ask.Connections, ask.Rejected},
                             ask.OpenMetrics);
    if (servers.Text) {
        reply.Deflated = servers.Text;
    } else if (servers.Samples) {
        reply.Stream = std::make_shared<TServerMetrics>(servers.Samples, true);
    }
    return reply;
}
