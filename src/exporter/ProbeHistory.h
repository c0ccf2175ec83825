// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The last probes and their logs, for the index page's "recent probes" and /logs?id=N, as the
// standard probing exporter shows them. Bounded: `kept` probes (--history.limit), each log cut at
// kMaxLogBytes. Safe to call from many threads.
class TProbeHistory {
public:
    static constexpr std::size_t kDefaultKept = 100;
    static constexpr std::size_t kMaxLogBytes = 32 * 1024;

    explicit TProbeHistory(std::size_t kept = kDefaultKept) : kept_(kept) {}
    std::size_t Kept() const { return kept_; }

    struct TProbe {
        std::uint64_t Id = 0;
        std::string Target;  // as the query gave it
        std::string Result;  // "up", or the error code
        double DurationSeconds = 0;
        std::string Log;
        std::string Hint;  // where a silent server's queries may be answered, or empty
    };

    // Keeps one probe, dropping the oldest past Kept(); returns its id.
    std::uint64_t Add(std::string target, std::string result, double durationSeconds,
                      std::string log, std::string hint = {});
    // The kept probes, newest first, without their logs.
    std::vector<TProbe> Recent() const;
    // One probe's log, while it is kept.
    std::optional<std::string> Log(std::uint64_t id) const;

private:
    const std::size_t kept_;
    mutable std::mutex mutex_;
    std::deque<TProbe> probes_;  // newest first
    std::uint64_t next_ = 1;
};
