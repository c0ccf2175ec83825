// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ServiceLog.h"

// The connections and requests the server turned away, counted by reason and logged at warn:
// at most one line a second for each reason, with how many came since the last line, so that
// a flood of bad clients cannot flood the log too. Count() from the event loop, Counts() from
// any thread.
class THttpRefusals {
public:
    // Every reason, in the order Counts() gives them.
    static constexpr std::array<std::string_view, 11> kReasons = {
        "limit",            // all slots held, none the newcomer could take
        "evicted",          // one of the crowd's connections, closed for a newcomer
        "header_timeout",   // a request's head not whole in time
        "request_timeout",  // a request's body not whole in time
        "write_timeout",    // a client that did not read its answer in time
        "descriptors",      // no descriptor left for a new connection
        "bad_request",      // 400: framing, control bytes, a target that is no path
        "too_large",        // 413, 414, 431
        "unsupported",      // 501: a transfer coding other than chunked
        "tls_handshake",    // a handshake that failed, or a client certificate refused
        "plain_http",       // plain HTTP sent to a TLS port
    };

    explicit THttpRefusals(TServiceLog& log) : log_(log) {}

    // `reason` is one of kReasons; `remote` the client (ip:port), `why` the detail.
    void Count(std::string_view reason, std::string_view remote, std::string_view why);
    std::vector<std::pair<std::string_view, std::uint64_t>> Counts() const;

private:
    struct TLogged {
        std::chrono::steady_clock::time_point Last{};
        std::uint64_t Since = 0;
    };
    TServiceLog& log_;
    std::array<std::atomic<std::uint64_t>, kReasons.size()> counts_{};
    std::mutex mutex_;
    std::array<TLogged, kReasons.size()> logged_{};
};
