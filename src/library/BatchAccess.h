// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>

#include "batch/QueryBatch.h"
#include "ostrevan/ostrevan.h"

namespace ostrevan {

// What this build's own programs reach beneath ostrevan::Batch, never installed: the command
// line runs its lists through a Batch (its options, checks, resolver and engine) but words the
// outcomes on a thread of its own, undecoded here, as TQueryBatch::Run hands them over.
struct BatchAccess {
    struct TRun {
        // Watched in place of cancel(): the command line's stop signals set it.
        const std::atomic<bool>* Stop = nullptr;
        bool Trace = false;  // keep each server's trace log
    };
    static void Run(Batch& batch, const TRun& run, std::size_t count,
                    const TQueryBatch::TTargetOf& targetOf, const TQueryBatch::TDone& done,
                    const TQueryBatch::TRoundDone& roundDone);
};

}  // namespace ostrevan
