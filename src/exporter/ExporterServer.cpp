// SPDX-License-Identifier: MIT
#include "exporter/ExporterServer.h"

#include <algorithm>
#include <functional>
#include <future>
#include <utility>

#include "exporter/ScrapeBudget.h"

namespace {

// The targets file's batches (one a scrape budget, four budgets at most) and reloads; scrapes
// themselves wait without a thread.
constexpr std::size_t kBatchThreads = 8;
constexpr std::size_t kBatchQueue = 64;

constexpr THttpRoute kRoutes[] = {
    {"/", false, "only GET and HEAD", false},
    {"/probe", false, "only GET and HEAD", true},
    {"/metrics", false, "only GET and HEAD", true},
    {"/logs", false, "only GET and HEAD", false},
    {"/config", false, "only GET and HEAD", false},
    {"/-/healthy", false, "only GET and HEAD", false},
    {"/-/ready", false, "only GET and HEAD", false},
    {"/-/reload", true, "only POST reloads", false},
};

std::optional<std::chrono::milliseconds> ScrapeTimeoutOf(const THttpExchange& exchange) {
    const auto header = exchange.Header("X-Prometheus-Scrape-Timeout-Seconds");
    return header ? ParseSecondsText(*header) : std::nullopt;
}

bool WantsOpenMetrics(const THttpExchange& exchange) {
    return exchange.Accepts("Accept", "application/openmetrics-text");
}

}  // namespace

THttpServerOptions ServerOptionsOf(const TExporterConfig& config) {
    THttpServerOptions options;
    options.Listen = config.ListenAddresses;
    options.SystemdSocket = config.SystemdSocket;
    // --web.read-timeout bounds a request whole and an idle connection; a head has at most
    // --web.read-header-timeout, and never more than the whole.
    options.ReadTimeout = std::chrono::seconds(config.ReadTimeoutS);
    options.IdleTimeout = options.ReadTimeout;
    options.ReadHeaderTimeout =
        std::min(std::chrono::seconds(config.ReadHeaderTimeoutS), options.ReadTimeout);
    options.MaxConnections = config.MaxConnections;
    options.Realm = "ostrevan-exporter";
    options.WebConfigFile = config.WebConfigFile;
    return options;
}

TExporterServer::TExporterServer(TExporter& exporter, TWebConfig web) : exporter_(exporter) {
    const TExporterConfig& config = exporter_.Config();
    // Only probes of a name wait there, for its look-up; a probe has its place before it is
    // posted, so the queue never holds more than the places.
    const auto places = static_cast<std::size_t>(config.MaxProbes);
    lookups_ = std::make_unique<TWorkPool>(places, places);
    batches_ = std::make_unique<TWorkPool>(kBatchThreads, kBatchQueue);
    reloads_ = std::make_unique<TReloadRunner>(
        [this] { return ReadForReload(); },
        [this](const TReloadRunner::TOutcome& failure) { Reloaded(failure); }, kReloadDeadline);
    exporter_.Metrics().SetBatchRunner(
        [pool = batches_.get()](std::function<void()> job) { return pool->Post(std::move(job)); });
    try {
        // The probes are stepped on the server's loop: their answers are written where their
        // batches finish, with no hand-off between threads.
        THttpServerOptions options = ServerOptionsOf(config);
        options.Loop = exporter_.Loop();
        http_ = std::make_unique<THttpServer>(static_cast<THttpHandler&>(*this), std::move(options),
                                              std::move(web), exporter_.Log());
    } catch (...) {
        // The pools go with this object: no batch may be handed to them afterwards.
        exporter_.Metrics().SetBatchRunner(nullptr);
        throw;
    }
}

TExporterServer::~TExporterServer() {
    http_->Shutdown(std::chrono::milliseconds(0));
}

std::optional<std::string_view> TExporterServer::RoutePath(std::string_view path) const {
    const std::string& prefix = exporter_.Config().RoutePrefix;
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(prefix.size());
    if (rest.empty()) {
        return "/";  // the prefix itself is the index, with or without its slash
    }
    return rest.front() == '/' ? std::optional(rest) : std::nullopt;
}

std::vector<std::pair<std::string_view, std::uint64_t>> TExporterServer::ServerRejected() const {
    return http_ ? http_->Rejected() : std::vector<std::pair<std::string_view, std::uint64_t>>{};
}

THttpRoute TExporterServer::RouteOf(std::string_view path) const {
    const std::optional<std::string_view> routed = RoutePath(path);
    for (const THttpRoute& route : kRoutes) {
        if (routed && route.Name == *routed) {
            return route;
        }
    }
    return {};
}

void TExporterServer::Answered(std::string_view route, unsigned status) {
    exporter_.Stats().CountRequest(route, status);
}

void TExporterServer::EndWork() {
    // Batches still running end now, their answers whole; every pool then gives back what it
    // held (each resumes its connections).
    // A POST /-/reload still waiting is answered while its connection can be.
    reloads_->Stop();
    exporter_.Interrupt();
    exporter_.Metrics().SetBatchRunner([](const std::function<void()>&) { return false; });
    lookups_.reset();
    exporter_.EndProbes();
    batches_.reset();
}

void TExporterServer::Serve(THttpExchange& exchange) {
    const std::string_view path = RoutePath(exchange.Path()).value_or("");
    if (path == "/-/healthy") {
        exchange.Reply(PlainReply(200, "Healthy"));
    } else if (path == "/-/ready") {
        exchange.Reply(exchange.Stopping() ? PlainReply(503, "shutting down")
                                           : PlainReply(200, "Ready"));
    } else if (path == "/") {
        exchange.Reply(exporter_.Pages().Index());
    } else if (path == "/logs") {
        exchange.Reply(exporter_.Pages().Logs(exchange.Argument("id")));
    } else if (path == "/config") {
        exchange.Reply(exporter_.Pages().Config(exporter_.Modules().Current()));
    } else if (path == "/-/reload") {
        ServeReload(exchange);
    } else if (path == "/metrics") {
        ServeMetrics(exchange);
    } else if (path == "/probe") {
        ServeProbe(exchange);
    } else {
        exchange.Reply(PlainReply(
            404, "not found: see " + exporter_.Config().LinkPrefix + "/ for the exporter's pages"));
    }
}

void TExporterServer::Hand(TWorkPool& pool, const THttpLater& later,
                           std::function<THttpReply()> work) {
    const bool posted = pool.Post([later, work = std::move(work)] {
        std::optional<THttpReply> reply;
        try {
            reply = work();
        } catch (const std::exception& error) {
            reply = PlainReply(500, std::string("internal error: ") + error.what());
        } catch (...) {
            reply = PlainReply(500, "internal error: unknown");
        }
        later.Reply(std::move(*reply));
    });
    if (!posted) {
        later.Reply(PlainReply(503, "too many requests waiting; try again"));
    }
}

void TExporterServer::ServeReload(THttpExchange& exchange) {
    // Waits without a thread: the reloads' thread answers.
    const THttpLater later = exchange.Defer();
    reloads_->Start([later](const TReloadRunner::TOutcome& failure) {
        if (!failure) {
            later.Reply(PlainReply(200, "reloaded"));
        } else if (*failure == TReloadRunner::kInProgress) {
            later.Reply(PlainReply(409, *failure));
        } else if (*failure == TReloadRunner::kStopping) {
            later.Reply(PlainReply(503, *failure));
        } else {
            later.Reply(PlainReply(500, "reload failed: " + *failure));
        }
    });
}

void TExporterServer::ServeMetrics(THttpExchange& exchange) {
    // Waits without a thread: the batch's thread, or the cache's timer at the scrape's
    // deadline, hands the answer back.
    const TMetricsCache::TAsk ask{ScrapeTimeoutOf(exchange), exchange.Arrived(),
                                  WantsOpenMetrics(exchange), exchange.Connections(),
                                  ServerRejected()};
    const THttpLater later = exchange.Defer();
    exporter_.Metrics(ask, [later](THttpReply reply) { later.Reply(std::move(reply)); });
}

void TExporterServer::ServeProbe(THttpExchange& exchange) {
    TProbeHandler& probes = exporter_.Probes();
    if (!probes.Enabled()) {
        exchange.Reply(TProbeHandler::Off());
        return;
    }
    std::optional<TProbeSlot> slot = probes.Reserve();
    if (!slot) {
        exchange.Reply(probes.Busy());
        return;
    }
    // The target is read here, once, with its module; what travels inward is the typed target
    // and the module's settings.
    std::shared_ptr<const TProbeModules> modules;
    const std::optional<std::string_view> module = exchange.Argument("module");
    if (module) {
        modules = exporter_.Modules().Current();
    }
    TProbeAskRead read = ReadProbeAsk(exchange.Argument("target"), module, modules.get());
    if (!read.Ask) {
        exchange.Reply(std::move(*read.Refusal));
        return;
    }
    TProbeAsk& ask = *read.Ask;
    ask.ScrapeTimeout = ScrapeTimeoutOf(exchange);
    ask.OpenMetrics = WantsOpenMetrics(exchange);
    ask.Debug = exchange.Argument("debug") == "true";
    const THttpLater later = exchange.Defer();
    const auto done = [later](THttpReply reply) { later.Reply(std::move(reply)); };
    // The probe's questions wait on the event loop without holding it; only a name's look-up
    // is handed to a thread that may wait for it.
    if (ask.LooksUp()) {
        auto held = std::make_shared<TProbeSlot>(std::move(*slot));
        auto asked = std::make_shared<TProbeAsk>(std::move(ask));
        const bool posted = lookups_->Post([&probes, held, asked, later, done] {
            try {
                probes.Start(std::move(*held), std::move(*asked), done);
            } catch (const std::exception& error) {
                later.Reply(PlainReply(500, std::string("internal error: ") + error.what()));
            }
        });
        if (!posted) {
            later.Reply(PlainReply(503, "too many requests waiting; try again"));
        }
        return;
    }
    try {
        probes.Start(std::move(*slot), std::move(ask), done);
    } catch (const std::exception& error) {
        later.Reply(PlainReply(500, std::string("internal error: ") + error.what()));
    }
}

void TExporterServer::ReloadLater() {
    reloads_->Start();
}

std::optional<std::string> TExporterServer::Reload() {
    std::promise<TReloadRunner::TOutcome> outcome;
    std::future<TReloadRunner::TOutcome> ended = outcome.get_future();
    reloads_->Start(
        [&outcome](const TReloadRunner::TOutcome& failure) { outcome.set_value(failure); });
    return ended.get();
}

TReloadRunner::TRead TExporterServer::ReadForReload() {
    // Everything is read and checked first; only then does any of it take effect.
    struct TReads {
        TCheckedWebConfig Web;
        TTargetsReload::TRead Targets;
        TModulesRead Modules;
    };
    auto reads = std::make_shared<TReads>();
    reads->Web = http_->CheckWebConfig();
    std::optional<std::string> failure = reads->Web.Failure;
    if (!failure) {
        reads->Targets = exporter_.Targets().Read();
        failure = reads->Targets.Failure;
    }
    if (!failure) {
        reads->Modules = exporter_.Modules().Read();
        if (!reads->Modules.Error.empty()) {
            failure = reads->Modules.Error;
        }
    }
    if (failure) {
        return {failure, nullptr};
    }
    return {std::nullopt, [this, reads] {
                exporter_.Targets().Take(std::move(reads->Targets));
                exporter_.Modules().Take(std::move(reads->Modules));
                http_->TakeWebConfig(std::move(reads->Web));
            }};
}

void TExporterServer::Reloaded(const TReloadRunner::TOutcome& failure) {
    exporter_.Stats().CountReload(!failure);
    TServiceLog& log = exporter_.Log();
    if (!failure) {
        log.Info("configuration reloaded", {{"targets", std::to_string(exporter_.TargetCount())}});
    } else {
        log.Error("reload failed, the previous configuration keeps serving", {{"err", *failure}});
    }
}
