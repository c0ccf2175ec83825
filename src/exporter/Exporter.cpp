// SPDX-License-Identifier: MIT
#include "exporter/Exporter.h"
#include "options/ProgramVersion.h"

#include <string_view>

#include "batch/SystemResolver.h"

namespace {

// Every code a server can fail with (ErrorCode), so that each failure series exists from the
// start.
constexpr std::string_view kFailureCodes[] = {"timeout",
                                              "refused",
                                              "host_not_found",
                                              "bad_address",
                                              "no_answer",
                                              "bad_port",
                                              "too_many_challenges",
                                              "split_incomplete",
                                              "bad_reply",
                                              "truncated",
                                              "interrupted",
                                              "lookup_timeout",
                                              "split_header_short",
                                              "decompress_failed",
                                              "checksum_mismatch"};

}  // namespace

// Members are built in the order the header declares them, not the order written here, so config_
// is filled before the parts made from it. The lambda given to metrics_ names probes_, which is
// built last; it must not be called until the constructor has finished.
TExporter::TExporter(TExporterConfig config)
    : loop_(THttpServer::NewLoop()),
      config_(std::move(config)),
      log_(config_.LogLevel, config_.LogFormat),
      resolver_(SystemResolver()),
      stats_(kFailureCodes, std::string(ProgramVersion())),
      history_(config_.HistoryLimit),
      pages_(history_, config_.LinkPrefix),
      metrics_(config_, resolver_, stats_, stop_, [this] { return probes_.InFlight(); }),
      targets_(config_.TargetsFile, metrics_),
      modules_(config_.ConfigFile, std::move(config_.Modules)),
      probes_(config_, resolver_, stats_, history_, stop_, log_, loop_) {
    metrics_.SetTargets(std::move(config_.Targets));
    // The list now belongs to metrics_, so Config().Targets is empty from here on and
    // TargetCount() asks metrics_ instead. A moved-from vector has no promised content, hence the
    // clear().
    config_.Targets.clear();
    config_.Targets.shrink_to_fit();
}

TExporter::~TExporter() {
    // The flag goes up before the wait, so that Drain() waits for interrupted batches rather than
    // for their full time-outs. Every member is still alive while it waits.
    stop_ = true;
    probes_.Drain();
}

void TExporter::SetHostLookup(THostLookup lookup) {
    // Replaces the whole resolver, one set earlier through SetResolver() included.
    resolver_ = ResolverOf(std::move(lookup));
}
