// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SplitReply.h"

// One question to one server, as a state machine that knows nothing of sockets: it says what to
// send and reads what comes back, and its driver (ExchangeQuery for the window's connected socket,
// TQueryBatch for many servers over one socket) moves the datagrams and keeps the time.

// The A2S_INFO request of Valve's server query protocol, exactly as published (25 bytes):
//   FF FF FF FF  'T'  "Source Engine Query"  00
inline constexpr std::string_view kInfoRequest{"\xFF\xFF\xFF\xFFTSource Engine Query\0", 25};

inline constexpr int kQueryTimeoutMs = 1000;

// What one received datagram means to a query.
enum class TDatagramKind {
    Ignored,    // too short, not of the protocol, or a request (our own, heard back)
    Challenge,  // FF FF FF FF 'A' + 4 challenge bytes: ask again with them appended
    Fragment,   // FE FF FF FF: one fragment of a split answer
    Reply,      // any other FF FF FF FF reply: a server's answer
};

struct TDatagram {
    TDatagramKind Kind = TDatagramKind::Ignored;
    std::string_view Challenge;  // the 4 bytes, for a challenge
};

TDatagram ClassifyDatagram(std::string_view datagram);

using TQueryClock = std::chrono::steady_clock;

enum class TQueryKind {
    Info,     // 'T' request, 'I' or 'm' reply
    Players,  // 'U' request, 'D' reply
    Rules,    // 'V' request, 'E' reply
};

// Why a query went unanswered.
enum class TQueryFailure {
    Timeout,            // nothing came back within the time
    Refused,            // the server's port is closed (an ICMP port-unreachable came back)
    HostNotFound,       // the host name did not resolve
    BadAddress,         // an address that cannot be queried: empty, 0.0.0.0, broadcast, port 0
    NoAnswer,           // datagrams came back, but none was an answer to this request
    TooManyChallenges,  // the server challenged more often than kMaxChallenges
    SplitIncomplete,    // fragments of a split answer came, but not all of them in time
};

struct TQueryOptions {
    int TimeoutMs = 1000;  // for each request: the first, and every retry
    int Retries = 0;       // requests sent again to a server that has not answered in time
};

inline constexpr int kMaxChallenges = 3;

// The outcome of one query: the answer or why there was none. The reply is one single-datagram
// reply (FF FF FF FF, the type byte, its fields): a split answer joined, a compressed one
// decompressed.
class TQueryResult {
public:
    static TQueryResult Answered(std::string reply, std::chrono::nanoseconds ping) {
        TQueryResult result;
        result.reply_ = std::move(reply);
        result.ping_ = ping;
        return result;
    }
    static TQueryResult Failed(TQueryFailure why) {
        TQueryResult result;
        result.failure_ = why;
        return result;
    }

    bool IsAnswered() const { return !failure_.has_value(); }
    // Only for an answered query.
    const std::string& Reply() const { return reply_; }
    // From sending the request that was answered (the last one, after any challenge) to the
    // arrival of the reply, on a monotonic clock.
    std::chrono::nanoseconds Ping() const { return ping_; }
    // Only for an unanswered query.
    TQueryFailure Failure() const { return failure_.value_or(TQueryFailure::Timeout); }

private:
    TQueryResult() = default;
    std::string reply_;
    std::chrono::nanoseconds ping_{0};
    std::optional<TQueryFailure> failure_;
};

class TQuerySession {
public:
    explicit TQuerySession(TQueryKind kind, TQueryOptions options = {});

    // The first request; call Sent() once it is on its way.
    const std::string& Request() const { return request_; }
    // Record that Request() was sent at `now`. The first send of a try sets its deadline; the
    // answer to a challenge keeps it.
    void Sent(TQueryClock::time_point now);

    // One datagram from the server, received at `now`. True when Request() changed and must be
    // sent (a challenge was answered); Done() tells whether the query ended.
    bool Receive(std::string_view datagram, TQueryClock::time_point now);
    // The query ends unanswered for a reason its driver saw (a refused port, a failed send).
    void Fail(TQueryFailure why);
    // The deadline passed: true when a retry is due (send Request() again), false when the query
    // ended unanswered.
    bool TimedOut();

    bool Done() const { return result_.has_value(); }
    TQueryClock::time_point Deadline() const { return deadline_; }
    // Only when Done().
    TQueryResult TakeResult() { return std::move(*result_); }

private:
    void Finish(TQueryResult result);

    TQueryKind kind_;
    TQueryOptions options_;
    std::string request_;
    TQueryClock::time_point sentAt_{};
    TQueryClock::time_point deadline_{};
    int challenges_ = 0;
    int retriesLeft_ = 0;
    bool tryStarted_ = false;
    bool heardSomething_ = false;
    TSplitAssembler split_;
    std::optional<TQueryResult> result_;
};

// The request of each kind without a challenge, exactly as published. The information request
// is the 25 bytes FF FF FF FF 'T' "Source Engine Query" 00; players and rules ask with the
// challenge FF FF FF FF.
std::string RequestFor(TQueryKind kind, std::string_view challenge = {});
