// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exporter/Exporter.h"
#include "exporter/ProbeHandler.h"
#include "exporter/ReloadRunner.h"
#include "http/HttpServer.h"
#include "http/WebConfig.h"
#include "http/WorkPool.h"

// What the HTTP server is started with, from the exporter's options.
THttpServerOptions ServerOptionsOf(const TExporterConfig& config);

// The exporter served over HTTP (THttpServer): its routes (/probe, /metrics, the pages,
// /-/healthy, /-/ready, /-/reload), each read at the edge into what its job takes, and the
// pools where what may wait runs: a probe of a name (its look-up), the targets file's batches
// (one a scrape budget, four budgets at most); reloads run on a thread of their own
// (TReloadRunner). A scrape waits for its batch without a thread, and a probe's questions wait on
// the server's own event loop without holding it (TProbeLoop). --max-probes probes at once (beyond:
// 503 at once).
class TExporterServer : private THttpHandler {
public:
    // Listens where the exporter's configuration says (ServerOptionsOf) and serves until
    // destroyed. Throws std::runtime_error when it cannot listen, or when the TLS certificate
    // and key are no pair.
    explicit TExporterServer(TExporter& exporter, TWebConfig web = {});
    ~TExporterServer() override;
    TExporterServer(const TExporterServer&) = delete;
    TExporterServer& operator=(const TExporterServer&) = delete;

    std::uint16_t Port() const { return http_->Port(); }
    const std::vector<std::string>& Addresses() const { return http_->Addresses(); }
    TExporter& Exporter() { return exporter_; }

    // Reads the targets file, the module file and the web configuration again (SIGHUP, POST
    // /-/reload), on the reloads' thread within kReloadDeadline (TReloadRunner). A file that is
    // missing, unreadable, bad or slower than that leaves the old settings serving: logged,
    // counted in ostrevan_exporter_config_last_reload_successful, and the failure returned; none
    // when it worked. Switching TLS on or off needs a restart. Waits for the outcome.
    std::optional<std::string> Reload();
    // The same without waiting, for the thread that handles signals, which must never wait for a
    // file; a signal while a reload runs asks for one more after it.
    void ReloadLater();
    // Whether a reload's reading is stuck past its deadline (the program then exits without
    // waiting for it).
    bool ReloadStuck() const { return reloads_->Stuck(); }

    static constexpr std::chrono::seconds kReloadDeadline{10};

    // Stops accepting connections, lets the answers in flight finish until `grace` has passed,
    // then ends every batch still running and closes what is left.
    void Shutdown(std::chrono::milliseconds grace) { http_->Shutdown(grace); }

private:
    // A request's path as a route sees it: what follows --web.route-prefix; none outside it.
    std::optional<std::string_view> RoutePath(std::string_view path) const;
    // The HTTP server's refusals by reason, for /metrics.
    std::vector<std::pair<std::string_view, std::uint64_t>> ServerRejected() const;
    THttpRoute RouteOf(std::string_view path) const override;
    void Serve(THttpExchange& exchange) override;
    void Answered(std::string_view route, unsigned status) override;
    void EndWork() override;

    void ServeMetrics(THttpExchange& exchange);
    void ServeProbe(THttpExchange& exchange);
    void ServeReload(THttpExchange& exchange);
    // Runs `work` on `pool` while the connection waits; 503 when the pool takes no more.
    void Hand(TWorkPool& pool, const THttpLater& later, std::function<THttpReply()> work);
    // A reload's reading, nothing changed yet, and its outcome's log and count.
    TReloadRunner::TRead ReadForReload();
    void Reloaded(const TReloadRunner::TOutcome& failure);

    TExporter& exporter_;
    // Declared before the server: they outlive its event loop, which hands them work.
    std::unique_ptr<TWorkPool> lookups_;
    std::unique_ptr<TWorkPool> batches_;
    // Made before the server, which may be asked to reload at once; stopped by EndWork.
    std::unique_ptr<TReloadRunner> reloads_;
    std::unique_ptr<THttpServer> http_;
};
