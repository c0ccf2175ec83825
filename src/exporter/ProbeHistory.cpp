// SPDX-License-Identifier: MIT
#include "exporter/ProbeHistory.h"

// Keeps probes in a deque under one mutex: Add puts each at the front under the next id, while
// Recent and Log hand out copies, so no caller holds a reference into it.
std::uint64_t TProbeHistory::Add(std::string target, std::string result, double durationSeconds,
                                 std::string log, std::string hint) {
    // A log of exactly kMaxLogBytes stays whole; a longer one ends slightly above it, since the
    // note follows the cut.
    if (log.size() > kMaxLogBytes) {
        log.resize(kMaxLogBytes);
        log += "\n(cut at " + std::to_string(kMaxLogBytes) + " bytes)\n";
    }
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    probes_.push_front({id, std::move(target), std::move(result), durationSeconds, std::move(log),
                        std::move(hint)});
    // With kept_ at 0 the new probe itself goes, yet its id is returned.
    if (probes_.size() > kept_) {
        probes_.pop_back();
    }
    return id;
}

std::vector<TProbeHistory::TProbe> TProbeHistory::Recent() const {
    const std::lock_guard lock(mutex_);
    std::vector<TProbe> recent;
    recent.reserve(probes_.size());
    for (const TProbe& probe : probes_) {
        recent.push_back(
            {probe.Id, probe.Target, probe.Result, probe.DurationSeconds, {}, probe.Hint});
    }
    return recent;
}

std::optional<std::string> TProbeHistory::Log(std::uint64_t id) const {
    const std::lock_guard lock(mutex_);
    for (const TProbe& probe : probes_) {
        if (probe.Id == id) {
            return probe.Log;
        }
    }
    return std::nullopt;
}
