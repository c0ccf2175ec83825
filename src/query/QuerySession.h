// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SplitAssembler.h"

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
    Interrupted,        // the caller stopped the query before it ended
};

struct TQueryOptions {
    // The whole question, from its first send to its deadline: every challenge and re-send
    // happens inside it.
    int TimeoutMs = 1000;
    // Re-sends of the request while unanswered, evenly spaced inside the time: with N of them,
    // at k/(N+1) of it for k = 1..N.
    int Retries = 0;
};

inline constexpr int kMaxChallenges = 3;

// The outcome of one query: the answer or why there was none. The reply is one single-datagram
// reply (FF FF FF FF, the type byte, its fields): a split answer joined, a compressed one
// decompressed.
class TQueryResult {
public:
    static TQueryResult Answered(std::string reply, std::optional<std::chrono::nanoseconds> ping,
                                 unsigned sends = 1) {
        TQueryResult result;
        result.reply_ = std::move(reply);
        result.ping_ = ping;
        result.sends_ = sends;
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
    // From the send of the request that was answered to the reply's arrival. Karn's rule: a
    // request sent more than once cannot tell which send was answered, so it has no ping.
    std::optional<std::chrono::nanoseconds> Ping() const { return ping_; }
    // How often the answered request (the one with the challenge, after one) went out.
    unsigned Sends() const { return sends_; }
    // Only for an unanswered query.
    TQueryFailure Failure() const { return failure_.value_or(TQueryFailure::Timeout); }

private:
    TQueryResult() = default;
    std::string reply_;
    std::optional<std::chrono::nanoseconds> ping_;
    unsigned sends_ = 0;
    std::optional<TQueryFailure> failure_;
};

// Compressed answers one question decompresses at the most; later ones are dropped unread, so
// that a server sending bombs buys no more work than a few.
inline constexpr int kMaxDecompressions = 4;

class TQuerySession {
public:
    explicit TQuerySession(TQueryKind kind, TQueryOptions options = {},
                           TSplitBudget* splitBudget = nullptr);

    // The request to send now; call Sent() once it is on its way.
    const std::string& Request() const { return request_; }
    // Record that Request() left at `now`. The question's first send starts its clock.
    void Sent(TQueryClock::time_point now);
    bool Started() const { return started_; }
    // The question ends by `cap` at the latest, whatever its own time (a bound over several
    // questions of one server). Before or after its first send.
    void CapDeadline(TQueryClock::time_point cap);

    // One datagram from the server that arrived at `arrived` (the system's receive time where it
    // gives one). One that arrived after the deadline does not count. True when Request() changed
    // and must be sent at once (a challenge was answered); Done() tells whether the query ended.
    bool Receive(std::string_view datagram, TQueryClock::time_point arrived);
    // The query ends unanswered for a reason its driver saw (a refused port, a failed send).
    void Fail(TQueryFailure why);
    // When the driver must call Tick() next: the next re-send or the deadline (max() before the
    // first send, or once done).
    TQueryClock::time_point NextEvent() const;
    TQueryClock::time_point Deadline() const { return deadline_; }
    // The clock has reached `now`: true when a re-send is due (send Request() again). At the
    // deadline the query ends unanswered instead.
    bool Tick(TQueryClock::time_point now);

    bool Done() const { return result_.has_value(); }
    // Only when Done().
    TQueryResult TakeResult() { return std::move(*result_); }

    // The split answers it holds unfinished, and dropping the oldest of them (a batch over its
    // budget for unfinished answers).
    std::size_t SplitBytesHeld() const { return split_.HeldBytes(); }
    void DropOldestSplit();

private:
    void Finish(TQueryResult result);
    void Answer(std::string reply, TQueryClock::time_point arrived);
    void Schedule();

    TQueryKind kind_;
    TQueryOptions options_;
    std::string request_;
    bool started_ = false;
    TQueryClock::time_point firstSentAt_{};
    TQueryClock::time_point deadline_ = TQueryClock::time_point::max();
    TQueryClock::time_point cap_ = TQueryClock::time_point::max();
    TQueryClock::time_point nextResend_ = TQueryClock::time_point::max();
    int resendsDone_ = 0;
    // The current request: its first send, and how often it went out.
    TQueryClock::time_point requestSentAt_{};
    unsigned requestSends_ = 0;
    int challenges_ = 0;  // since the last scheduled re-send
    bool heardSomething_ = false;
    bool splitDropped_ = false;
    TSplitAssembler split_;
    std::optional<TQueryResult> result_;
};

// The request of each kind without a challenge, exactly as published. The information request
// is the 25 bytes FF FF FF FF 'T' "Source Engine Query" 00; players and rules ask with the
// challenge FF FF FF FF.
std::string RequestFor(TQueryKind kind, std::string_view challenge = {});
