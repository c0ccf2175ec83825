// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "address/HostPort.h"
#include "address/NameResolver.h"
#include "exporter/ExporterConfig.h"
#include "exporter/ProbeHistory.h"
#include "exporter/ProbeLog.h"
#include "exporter/ProbeLoop.h"
#include "exporter/ProbeModules.h"
#include "exporter/ServerSample.h"
#include "http/HttpReply.h"
#include "http/ServiceLog.h"
#include "prometheus/ExporterStats.h"

// One /probe as read at the edge: its target read once (ReadProbeTarget) into what travels
// inward, with the text as the query gave it for the log and the recent probes, and the module
// it names (a copy of its settings: a reload may replace the set while the probe runs).
struct TProbeAsk {
    std::string Text;
    TTargetReading Target;
    std::optional<TProbeModule> Module;
    std::string ModuleName;
    std::optional<std::chrono::milliseconds> ScrapeTimeout;  // the scraper's, when it sent one
    bool OpenMetrics = false;
    bool Debug = false;  // debug=true: the probe's log, then its metrics

    // A name is looked up first, within the probe's time: on a thread that may wait.
    bool LooksUp() const { return Target.Host.Kind == THostKind::Name; }
};

// `target` and `module` (the query's parameters) read into an ask, or the 400 that refuses it:
// a module that `modules` (none: no --config.file) does not hold is refused too. Without a
// module, a target without a port is asked at 27015; with one, at its DefaultPort().
struct TProbeAskRead {
    std::optional<TProbeAsk> Ask;
    std::optional<THttpReply> Refusal;
};
TProbeAskRead ReadProbeAsk(std::optional<std::string_view> target,
                           std::optional<std::string_view> module = std::nullopt,
                           const TProbeModules* modules = nullptr);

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
    friend class TProbeHandler;
    explicit TProbeSlot(std::atomic<int>* count) : count_(count) {}
    std::atomic<int>* count_;
};

// /probe: one server asked, its answer its metrics (or with debug its log), and kept among the
// recent probes. Its questions run on the probes' loop, so that a probe waiting for its server
// holds no thread. Safe to call from many threads.
class TProbeHandler {
public:
    // `log` hears one line a probe at the debug level. The probes are stepped on `loop`, which
    // the HTTP server runs (THttpServerOptions::Loop); none: on a loop and thread of their own.
    TProbeHandler(const TExporterConfig& config, const TNameResolver& resolver,
                  TExporterStats& stats, TProbeHistory& history, const std::atomic<bool>& stop,
                  TServiceLog& log, std::shared_ptr<boost::asio::io_context> loop = nullptr);

    // Whether /probe is on (--allow), and its 403 when it is not.
    bool Enabled() const { return !config_.Allow.Empty(); }
    static THttpReply Off();
    // A place, when fewer than --max-probes are being answered; else none, and Busy() answers.
    std::optional<TProbeSlot> Reserve();
    THttpReply Busy() const;
    int InFlight() const { return inFlight_.load(); }

    // The answer goes to `done`, once: at once on this thread when the target is refused, else
    // on the probes' loop when its questions end. A name is looked up first, on this thread,
    // within the probe's time (TProbeAsk::LooksUp). Throws, with `done` never called, only when
    // the probe cannot be started (no socket).
    using TDone = std::function<void(THttpReply)>;
    void Start(TProbeSlot slot, TProbeAsk ask, TDone done);
    // The same, waiting for the answer.
    THttpReply Answer(TProbeSlot slot, TProbeAsk ask);
    // Until every probe started has been answered (after the stop flag: within milliseconds).
    void Drain() { loop_.Drain(); }

private:
    struct TProbeRun;
    // The address to ask: the target's own, or its name's first allowed address; none when it
    // is outside --allow (the 403), or an error for a target with no address.
    struct TAllowed {
        std::optional<TIpAddress> Address;
        std::optional<THttpReply> Refusal;
    };
    TAllowed Allowed(const TProbeAsk& ask, std::chrono::steady_clock::time_point deadline,
                     TProbeLog& log) const;
    // Keeps the probe among the recent ones and answers it: its metrics, or with debug its log
    // and then its metrics. A server silent on its port, a game port whose queries go elsewhere,
    // gets the hint of where they go.
    THttpReply Answered(TProbeRun& run, const TServerSample& sample);

    const TExporterConfig& config_;
    const TNameResolver& resolver_;
    TExporterStats& stats_;
    TProbeHistory& history_;
    const std::atomic<bool>& stop_;
    TServiceLog& log_;
    std::atomic<int> inFlight_{0};
    // Last, so that it goes first: its probes' answers use the rest.
    TProbeLoop loop_;
};
