// SPDX-License-Identifier: MIT
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "address/HostPort.h"
#include "batch/SystemResolver.h"
#include "games/GameTable.h"
#include "library/BatchAccess.h"
#include "library/LibraryReport.h"
#include "ostrevan/ostrevan.h"
#include "query/SocketApi.h"
#include "report/ServerReport.h"

namespace ostrevan {

struct Batch::Impl {
    TBatchOptions Engine;
    TNameResolver Resolver;
    TTargetRules Rules;
    const TGame* Game = nullptr;
    // Set by cancel(), for good; Stop is what the engine watches, set by cancel() and by a
    // report handler that threw, and cleared as each run starts.
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Stop{false};
};

namespace {

// The command line's ranges (src/cli/CliOptions.cpp), and ten minutes for a server's budget.
constexpr std::chrono::milliseconds kLongestTimeout{60'000};
constexpr unsigned kMostRetries = 100;
constexpr double kFastestRate = 10'000'000;
constexpr std::chrono::milliseconds kLongestBudget{600'000};

void Require(bool holds, const char* what) {
    if (!holds) {
        throw std::invalid_argument(what);
    }
}

TBatchOptions EngineOptions(const Options& options) {
    Require(options.timeout.count() >= 1 && options.timeout <= kLongestTimeout,
            "ostrevan: timeout must be from 1 ms to 60 s");
    Require(options.retries <= kMostRetries, "ostrevan: retries must be from 0 to 100");
    Require(options.rate == 0 || (options.rate >= 1 && options.rate <= kFastestRate),
            "ostrevan: rate must be 0 or from 1 to 10000000 sends a second");
    Require(options.server_budget.count() >= 0 && options.server_budget <= kLongestBudget,
            "ostrevan: server_budget must be from 0 to 10 minutes");
    TBatchOptions engine;
    engine.Query.TimeoutMs = static_cast<int>(options.timeout.count());
    engine.Query.Retries = static_cast<int>(options.retries);
    engine.SendsPerSecond = options.rate;
    engine.Players = options.players;
    engine.Rules = options.rules;
    engine.ServerBudgetMs = static_cast<int>(options.server_budget.count());
    return engine;
}

// The caller's look-up as the engine's resolver. Its addresses are read as the address box
// reads a host; one that is no address is passed over, and a look-up that throws finds nothing,
// since it runs on a look-up thread that nothing could catch it on.
TNameResolver EngineResolver(Resolver resolver) {
    return [resolver = std::move(resolver)](const std::string& name,
                                            std::chrono::steady_clock::time_point) {
        TResolveOutcome outcome;
        try {
            for (const std::string& text : resolver(name)) {
                if (const THostReading host = ReadHostText(text); host.Address) {
                    outcome.Addresses.push_back(*host.Address);
                }
            }
        } catch (...) {
            outcome.Addresses.clear();
        }
        outcome.Status =
            outcome.Addresses.empty() ? TResolveStatus::NotFound : TResolveStatus::Found;
        return outcome;
    };
}

}  // namespace

const char* version() noexcept {
    return OSTREVAN_VERSION;
}

Batch::Batch(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->Engine = EngineOptions(options);
    impl_->Engine.StopFlag = &impl_->Stop;
    if (!options.game.empty()) {
        impl_->Game = GameByShortName(options.game);
        Require(impl_->Game != nullptr, "ostrevan: game is not one of the game table's");
    }
    impl_->Resolver =
        options.resolver ? EngineResolver(std::move(options.resolver)) : SystemResolver();
    impl_->Rules = CommandLineRules(&SocketApi::LookupServicePort);
    if (impl_->Game) {
        impl_->Rules.DefaultPort = impl_->Game->QueryPort;
    }
}

Batch::~Batch() = default;

void Batch::cancel() noexcept {
    impl_->Cancelled.store(true);
    impl_->Stop.store(true);
}

void Batch::run(const std::vector<std::string>& targets, const ReportHandler& on_report) {
    // Cleared first and set again after a cancel() seen: a cancel() between the two is not lost.
    impl_->Stop.store(false);
    if (impl_->Cancelled.load()) {
        impl_->Stop.store(true);
    }
    TQueryBatch batch(impl_->Engine);
    batch.SetResolver(impl_->Resolver);
    std::exception_ptr thrown;
    batch.Run(
        targets.size(),
        [&](std::size_t index) {
            return TBatchTarget::Of(ReadTarget(targets[index], impl_->Rules));
        },
        [&](std::size_t index, const TBatchOutcomePtr& outcome) {
            if (thrown) {
                return;
            }
            try {
                const TServerReport report =
                    DecodeOutcome(std::string(TrimBlanks(targets[index])), outcome, impl_->Game);
                on_report(index, LibraryReportOf(report));
            } catch (...) {
                // Never through the engine: the run ends as cancel() ends it, and rethrows.
                thrown = std::current_exception();
                impl_->Stop.store(true);
            }
        });
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

void BatchAccess::Run(Batch& batch, const TRun& run, std::size_t count,
                      const TQueryBatch::TTargetOf& targetOf, const TQueryBatch::TDone& done,
                      const TQueryBatch::TRoundDone& roundDone) {
    TBatchOptions engine = batch.impl_->Engine;
    engine.StopFlag = run.Stop;
    engine.Trace = run.Trace;
    TQueryBatch query(engine);
    query.SetResolver(batch.impl_->Resolver);
    query.Run(count, targetOf, done, roundDone);
}

std::vector<Report> query(const std::vector<std::string>& targets, const Options& options) {
    std::vector<Report> reports(targets.size());
    Batch batch(options);
    batch.run(targets, [&](std::size_t index, const Report& report) { reports[index] = report; });
    return reports;
}

Report info(const std::string& target, const Options& options) {
    return std::move(query({target}, options).front());
}

}  // namespace ostrevan
