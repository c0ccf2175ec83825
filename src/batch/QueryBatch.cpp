// SPDX-License-Identifier: MIT
#include "batch/QueryBatch.h"

#include <utility>

#include "batch/BatchRun.h"
#include "batch/SystemResolver.h"

TQueryBatch::TQueryBatch(TBatchOptions options) : options_(options), resolver_(SystemResolver()) {}

void TQueryBatch::SetHostLookup(THostLookup lookup) {
    resolver_ = ResolverOf(std::move(lookup));
}

void TQueryBatch::SetResolver(TNameResolver resolver) {
    resolver_ = std::move(resolver);
}

void TQueryBatch::Run(const std::vector<TBatchTarget>& targets, const TDone& done,
                      const TRoundDone& roundDone) {
    Run(
        targets.size(), [&targets](std::size_t index) { return targets[index]; }, done, roundDone);
}

void TQueryBatch::Run(std::size_t count, const TTargetOf& targetOf, const TDone& done,
                      const TRoundDone& roundDone) {
    TBatchRun run(options_, resolver_, count, targetOf, done, roundDone);
    // Each round: wait for a datagram or the next timer, then read what came, step the sessions,
    // send what is due and deliver what finished (TBatchRun::Step).
    run.Step();
    while (!run.Done()) {
        run.Wait();
        run.Step();
    }
}

struct TSteppedBatch::TState {
    TState(TBatchOptions options, TNameResolver resolver, std::vector<TBatchTarget> targets,
           TQueryBatch::TDone done)
        : Options(options),
          Resolver(std::move(resolver)),
          Targets(std::move(targets)),
          Done(std::move(done)),
          TargetOf([this](std::size_t index) { return Targets[index]; }),
          Run(Options, Resolver, Targets.size(), TargetOf, Done, NoRounds) {}

    TBatchOptions Options;
    TNameResolver Resolver;
    std::vector<TBatchTarget> Targets;
    TQueryBatch::TDone Done;
    TQueryBatch::TTargetOf TargetOf;
    TQueryBatch::TRoundDone NoRounds;
    TBatchRun Run;  // last: it refers to the rest
};

TSteppedBatch::TSteppedBatch(TBatchOptions options, TNameResolver resolver,
                             std::vector<TBatchTarget> targets, TQueryBatch::TDone done)
    : state_(std::make_unique<TState>(options, std::move(resolver), std::move(targets),
                                      std::move(done))) {}

TSteppedBatch::~TSteppedBatch() = default;

void TSteppedBatch::Step() {
    state_->Run.Step();
}

bool TSteppedBatch::Done() const {
    return state_->Run.Done();
}

TQueryClock::time_point TSteppedBatch::WakeAt() {
    return state_->Run.WakeAt();
}

std::size_t TSteppedBatch::Handles(SocketApi::THandle* handles) const {
    return state_->Run.Handles(handles);
}
