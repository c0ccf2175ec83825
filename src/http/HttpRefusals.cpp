// SPDX-License-Identifier: MIT
#include "http/HttpRefusals.h"

// Counts each refusal in an atomic, then takes the mutex only to decide whether its reason is due
// a log line; the line is written after the lock is released.
void THttpRefusals::Count(std::string_view reason, std::string_view remote, std::string_view why) {
    std::size_t index = 0;
    // Stops at the last entry at the latest, so the index stays in range.
    while (index + 1 < kReasons.size() && kReasons[index] != reason) {
        ++index;
    }
    ++counts_[index];
    const auto now = std::chrono::steady_clock::now();
    std::uint64_t since = 0;
    {
        const std::lock_guard lock(mutex_);
        TLogged& logged = logged_[index];
        ++logged.Since;
        // A default Last means nothing logged yet, so the first refusal is logged at once.
        if (logged.Last != std::chrono::steady_clock::time_point{} &&
            now - logged.Last < std::chrono::seconds(1)) {
            return;
        }
        logged.Last = now;
        since = logged.Since;
        // One logged, four held back, then one a second later: that line says 5.
        logged.Since = 0;
    }
    const std::string count = std::to_string(since);
    log_.Warn("http refused",
              {{"reason", kReasons[index]}, {"remote", remote}, {"err", why}, {"count", count}});
}

std::vector<std::pair<std::string_view, std::uint64_t>> THttpRefusals::Counts() const {
    std::vector<std::pair<std::string_view, std::uint64_t>> counts;
    counts.reserve(kReasons.size());
    for (std::size_t i = 0; i < kReasons.size(); ++i) {
        counts.emplace_back(kReasons[i], counts_[i].load());
    }
    return counts;
}
