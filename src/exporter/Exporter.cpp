// SPDX-License-Identifier: MIT
#include "Exporter.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <thread>

#include "AddressText.h"
#include "NetAddress.h"
#include "QueryBatch.h"
#include "TraceText.h"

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

enum class TLookup { Found, NotFound, TimedOut };

// A look-up may block for as long as the system's resolver likes: it runs on a thread of its
// own, and the probe stops waiting for it at its deadline.
TLookup LookupWithin(const THostLookup& lookup, const std::string& name,
                     TClock::time_point deadline, TIpAddress& address) {
    auto promise = std::make_shared<std::promise<std::optional<TIpAddress>>>();
    std::future<std::optional<TIpAddress>> future = promise->get_future();
    std::thread([lookup, name, promise] {
        try {
            promise->set_value(lookup(name));
        } catch (...) {
            promise->set_value(std::nullopt);
        }
    }).detach();
    if (future.wait_until(deadline) != std::future_status::ready) {
        return TLookup::TimedOut;
    }
    const std::optional<TIpAddress> found = future.get();
    if (!found) {
        return TLookup::NotFound;
    }
    address = *found;
    return TLookup::Found;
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
    : config_(std::move(config)), hostLookup_(&SocketApi::LookupHostName) {}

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
                                   std::chrono::milliseconds budget, std::string* trace) {
    // The samples and every a2s_info label text in one block each: ten thousand servers' labels
    // as many small strings would be scattered among what the batch frees, and pin its pages.
    struct THeld {
        std::vector<TServerSample> Servers;
        std::string Labels;
    };
    auto held = std::make_shared<THeld>();
    held->Servers.resize(targets.size());
    std::vector<std::string> infoLabels(targets.size());
    TBatchOptions options = BatchOptionsWithin(budget, config_.Retries, config_.Players);
    options.Trace = trace != nullptr;
    TQueryBatch batch(options);
    batch.SetHostLookup(hostLookup_);
    const TClock::time_point start = TClock::now();
    batch.Run(targets, [&](std::size_t index, const TBatchOutcomePtr& outcome) {
        if (trace && outcome->Trace) {
            *trace += TraceText(*outcome->Trace);
        }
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
                            std::optional<std::string_view> scrapeTimeout, bool debug) {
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
    std::string error;
    const std::optional<TProbeTarget> parsed = ParseProbeTarget(*target, &error);
    if (!parsed) {
        return TextReply(400, "bad target: " + error);
    }
    const std::chrono::milliseconds budget = Budget(scrapeTimeout);
    const TClock::time_point deadline = start + budget;
    char within[32];
    std::snprintf(within, sizeof within, "%.3f", std::chrono::duration<double>(budget).count());
    std::string log = "probe target=" + std::string(*target) + " timeout=" + within + "\n";

    // The address as the batch would read the host text; a name is looked up here, within the
    // probe's time, so that the address checked against --allow is the one asked.
    const THostReading reading =
        ReadHostText(parsed->IsIPv6 ? "[" + parsed->Host + "]" : parsed->Host);
    std::optional<TIpAddress> address = reading.Address;
    if (reading.Kind == THostKind::Name) {
        TIpAddress found;
        const TLookup lookup = LookupWithin(hostLookup_, parsed->Host, deadline, found);
        if (lookup != TLookup::Found) {
            const std::string_view code =
                lookup == TLookup::TimedOut ? "timeout" : "host_not_found";
            stats_.CountServer(code);
            TServerSample down;
            down.ErrorCode = code;
            down.DurationSeconds = SecondsSince(start);
            stats_.CountProbe(down.DurationSeconds);
            log += "lookup name=" + parsed->Host + " code=" + std::string(code) + "\n";
            return Answered(*target, down, std::move(log), debug);
        }
        address = found;
        log += "lookup name=" + parsed->Host + " address=" + FormatHost(found) + "\n";
    }
    if (!address) {
        return TextReply(400, "bad target: no address in " + std::string(*target));
    }
    if (!config_.Allow.Allows(*address)) {
        return TextReply(403, "target outside --allow: " + std::string(*target));
    }

    // The address as found, so that the batch asks exactly what was allowed.
    const std::vector<TBatchTarget> targets = {
        {FormatHost(*address), std::to_string(parsed->Port)}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    std::string trace;
    const TSamples samples =
        Ask(nullptr, targets, std::max(left, std::chrono::milliseconds(1)), &trace);
    TServerSample sample = samples->front();
    sample.DurationSeconds = SecondsSince(start);
    stats_.CountProbe(sample.DurationSeconds);
    return Answered(*target, sample, log + trace, debug);
}

THttpReply TExporter::Answered(std::string_view target, const TServerSample& sample,
                               std::string log, bool debug) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", sample.DurationSeconds);
    const std::string result = sample.ErrorCode ? std::string(*sample.ErrorCode) : "up";
    log += "result up=" + std::string(sample.ErrorCode ? "0" : "1");
    if (sample.ErrorCode) {
        log += " code=" + result;
    }
    log += " duration=" + std::string(seconds) + "\n";
    THttpReply reply;
    reply.Body = ServerMetricsText(sample);
    if (debug) {
        reply.Body = "Logs for the probe:\n" + log + "\nMetrics that would have been returned:\n" +
                     reply.Body;
    } else {
        reply.ContentType = kMetricsContentType;
    }
    history_.Add(std::string(target), result, sample.DurationSeconds, std::move(log));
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

    std::vector<TBatchTarget> targets;
    targets.reserve(config_.Targets.size());
    for (const std::string& text : config_.Targets) {
        const THostPortText split = SplitAddressText(text);
        targets.push_back({split.Host, split.Port.value_or("27015")});
    }
    const TClock::time_point takenAt = TClock::now();
    TSamples servers;
    try {
        servers = Ask(&config_.Targets, targets, budget);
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
        "server (within --allow); with &amp;debug=true, its log</li>\n</ul>\n"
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
