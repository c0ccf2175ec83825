// SPDX-License-Identifier: MIT
#include "exporter/ProbeHandler.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "exporter/ScrapeBudget.h"
#include "exporter/ServerMetrics.h"
#include "games/GameTable.h"
#include "prometheus/MetricsText.h"
#include "report/GameWords.h"

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Where a server that did not answer on a game's game port may answer instead: a sentence for
// each game whose queries go to another port ("2456 is Valheim's game port; its queries are
// answered on 2457"), for the probe's log and its entry among the recent probes. None for any
// other port, or when something did answer.
std::vector<std::string> QueryPortHint(std::string_view code, std::uint16_t port) {
    std::vector<std::string> hints;
    if (code != "timeout" && code != "refused") {
        return hints;
    }
    for (const TQueryPortHint& game : QueryPortHints(port)) {
        hints.push_back(GamePortHintEnglish(port, game));
    }
    return hints;
}

}  // namespace

// What the probe's answer needs, kept while its questions run on the probes' loop.
struct TProbeHandler::TProbeRun {
    TProbeSlot Slot;
    std::string Target;
    std::string ModuleName;
    TProbeLog Log;
    TClock::time_point Start;
    bool OpenMetrics = false;
    bool Debug = false;
    TDone Done;
    TBatchOutcomePtr Outcome;
    std::optional<TProbeModule> Module;
    std::uint16_t Port = 0;
};

TProbeAskRead ReadProbeAsk(std::optional<std::string_view> target,
                           std::optional<std::string_view> module, const TProbeModules* modules) {
    if (!target || target->empty()) {
        return {std::nullopt, PlainReply(400, "/probe needs ?target=HOST[:PORT]")};
    }
    const TProbeModule* found = nullptr;
    if (module) {
        found = modules ? modules->Find(*module) : nullptr;
        if (!found) {
            return {std::nullopt,
                    PlainReply(400, "unknown module '" + std::string(*module) + "': " +
                                        (modules ? "see /config for the modules of --config.file"
                                                 : "the exporter has no --config.file"))};
        }
    }
    TTargetReading parsed =
        ReadProbeTarget(*target, found ? found->DefaultPort(kProbeDefaultPort) : kProbeDefaultPort);
    if (!parsed.Ok()) {
        return {std::nullopt,
                PlainReply(400, "bad target: " + TargetFaultText(*target, parsed.Fault))};
    }
    TProbeAsk ask;
    ask.Text = std::string(*target);
    ask.Target = std::move(parsed);
    if (found) {
        ask.Module = *found;
        ask.ModuleName = std::string(*module);
    }
    return {std::move(ask), std::nullopt};
}

TProbeHandler::TProbeHandler(const TExporterConfig& config, const TNameResolver& resolver,
                             TExporterStats& stats, TProbeHistory& history,
                             const std::atomic<bool>& stop, TServiceLog& log,
                             std::shared_ptr<boost::asio::io_context> loop)
    : config_(config),
      resolver_(resolver),
      stats_(stats),
      history_(history),
      stop_(stop),
      log_(log),
      loop_(std::move(loop)) {}

THttpReply TProbeHandler::Off() {
    return PlainReply(403,
                      "/probe is off: start ostrevan-exporter with --allow CIDR for the "
                      "networks it may ask");
}

std::optional<TProbeSlot> TProbeHandler::Reserve() {
    // Counted before anything waits, and given back on every way out.
    TProbeSlot slot(&inFlight_);
    if (++inFlight_ > config_.MaxProbes) {
        return std::nullopt;
    }
    return slot;
}

THttpReply TProbeHandler::Busy() const {
    return PlainReply(503, "too many probes at once (--max-probes " +
                               std::to_string(config_.MaxProbes) + "); try again");
}

THttpReply TProbeHandler::Answer(TProbeSlot slot, TProbeAsk ask) {
    std::promise<THttpReply> answer;
    std::future<THttpReply> answered = answer.get_future();
    Start(std::move(slot), std::move(ask),
          [&answer](THttpReply reply) { answer.set_value(std::move(reply)); });
    return answered.get();
}

TProbeHandler::TAllowed TProbeHandler::Allowed(const TProbeAsk& ask, TClock::time_point deadline,
                                               TProbeLog& log) const {
    // One answer for a name that does not resolve (in time) and for an address outside the
    // list: the exporter tells nobody which names exist.
    const auto outside = [&ask] {
        return TAllowed{std::nullopt, PlainReply(403, "target outside --allow: " + ask.Text)};
    };
    // A name is looked up here, in this probe's slot and within its time, so that the address
    // checked against --allow is the one asked.
    std::optional<TIpAddress> address = ask.Target.Host.Address;
    if (ask.LooksUp()) {
        // A resolver that fails outright (no socket left) is the exporter's own fault: it
        // reaches the HTTP side's 500, never a 403 that would blame the target.
        const TResolveOutcome found = resolver_(ask.Target.Host.Name, deadline);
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
            return outside();
        }
        log.Add("lookup", {{"target", log.Target()},
                           {"name", ask.Target.Host.Name},
                           {"address", FormatHost(*address)}});
    }
    if (!address) {
        return {std::nullopt, PlainReply(400, "bad target: no address in " + ask.Text)};
    }
    if (!config_.Allow.Allows(*address)) {
        return outside();
    }
    return {address, std::nullopt};
}

void TProbeHandler::Start(TProbeSlot slot, TProbeAsk ask, TDone done) {
    const TClock::time_point start = TClock::now();
    // A module's settings in place of the command line's, its time bounded by the scrape's.
    const TProbeModule module = ask.Module.value_or(TProbeModule{});
    const std::chrono::milliseconds budget =
        ScrapeBudget(std::chrono::milliseconds(module.TimeoutMs.value_or(config_.TimeoutMs)),
                     std::chrono::milliseconds(config_.TimeoutOffsetMs), ask.ScrapeTimeout);
    const TClock::time_point deadline = start + budget;
    char within[32];
    std::snprintf(within, sizeof within, "%.3f", std::chrono::duration<double>(budget).count());
    TProbeLog log(ask.Text);
    if (ask.Module) {
        log.Add("probe",
                {{"target", ask.Text}, {"module", ask.ModuleName}, {"timeout_seconds", within}});
    } else {
        log.Add("probe", {{"target", ask.Text}, {"timeout_seconds", within}});
    }
    TAllowed allowed = Allowed(ask, deadline, log);
    if (allowed.Refusal) {
        done(std::move(*allowed.Refusal));
        return;
    }

    // The probe's questions run on the probes' loop, as a batch of their own; what its answer
    // needs waits with them.
    auto run = std::make_shared<TProbeRun>(TProbeRun{
        std::move(slot), std::move(ask.Text), std::move(ask.ModuleName), std::move(log), start,
        ask.OpenMetrics, ask.Debug, std::move(done), nullptr, ask.Module, ask.Target.Port});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    TBatchOptions options = BatchOptionsWithin(std::max(left, std::chrono::milliseconds(1)),
                                               module.Retries.value_or(config_.Retries),
                                               module.Players.value_or(config_.Players), &stop_);
    options.Rules = module.Rules.value_or(false);
    options.Trace = true;
    // The address as found, so that the batch asks exactly what was allowed.
    auto batch = std::make_unique<TSteppedBatch>(
        options, resolver_,
        std::vector{TBatchTarget::Of(TSocketAddr{*allowed.Address, ask.Target.Port})},
        [run](std::size_t, const TBatchOutcomePtr& outcome) { run->Outcome = outcome; });
    loop_.Post(std::move(batch), [this, run] {
        try {
            if (!run->Outcome) {
                throw std::runtime_error("the probe ended without an outcome");
            }
            std::string infoText;
            // A module that asks for the rules gets a Bohemia server's mods; what kept them
            // out goes in the log, after the questions' trace.
            std::string modsLog;
            std::optional<TModuleAsk> asked;
            if (run->Module) {
                asked = TModuleAsk{run->Module->Game, run->Module->Rules.value_or(false),
                                   config_.MaxModSeries, &modsLog};
            }
            const TServerSample sample =
                SampleOf({}, run->Outcome, SecondsSince(run->Start), config_.MaxPlayerSeries,
                         infoText, asked ? &*asked : nullptr);
            if (Interrupted(sample)) {
                run->Done(PlainReply(503, std::string(kShuttingDown)));
                return;
            }
            stats_.CountServer(sample.ErrorCode);
            stats_.CountProbe(sample.DurationSeconds);
            if (run->Outcome->Trace) {
                run->Log.AddTrace(*run->Outcome->Trace);
            }
            std::istringstream mods(modsLog);
            for (std::string line; std::getline(mods, line);) {
                run->Log.Add(line, {{"target", run->Target}});
            }
            run->Done(Answered(*run, sample));
        } catch (const std::exception& error) {
            run->Done(PlainReply(500, std::string("internal error: ") + error.what()));
        }
    });
}

THttpReply TProbeHandler::Answered(TProbeRun& run, const TServerSample& sample) {
    TProbeLog& log = run.Log;
    const std::vector<std::string> hints =
        sample.ErrorCode ? QueryPortHint(*sample.ErrorCode, run.Port) : std::vector<std::string>{};
    std::string hint;
    for (const std::string& sentence : hints) {
        log.Add("hint: " + sentence, {{"target", run.Target}});
        hint += "hint: " + sentence + "\n";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", sample.DurationSeconds);
    const std::string result = sample.ErrorCode ? std::string(*sample.ErrorCode) : "up";
    if (sample.ErrorCode) {
        log.Add(
            "result",
            {{"target", run.Target}, {"up", "0"}, {"code", result}, {"duration_seconds", seconds}});
    } else {
        log.Add("result", {{"target", run.Target}, {"up", "1"}, {"duration_seconds", seconds}});
    }
    log_.Debug("probe", {{"target", run.Target},
                         {"module", run.ModuleName},
                         {"result", result},
                         {"duration_seconds", seconds}});
    THttpReply reply;
    if (run.Debug) {
        reply.Body = "Logs for the probe:\n" + log.Text() +
                     "\nMetrics that would have been returned:\n" + ServerMetricsText(sample);
    } else {
        reply.ContentType = run.OpenMetrics ? kOpenMetricsContentType : kMetricsContentType;
        reply.Body = ServerMetricsText(sample);
        if (run.OpenMetrics) {
            reply.Body += kOpenMetricsEnd;
        }
    }
    history_.Add(run.Target, result, sample.DurationSeconds, log.Text(), hint);
    return reply;
}
