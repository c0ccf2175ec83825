// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "query/SplitAssembler.h"

class TBlockArena;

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

enum class TQueryKind : std::uint8_t {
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
    LookupTimeout,      // the host name's look-up was still running at the server's bound
    // A split answer that could not be read, whatever came: its fragment 0 too short to hold its
    // header, its bzip2 stream broken, or its bytes of another CRC-32 than declared.
    SplitHeaderShort,
    DecompressFailed,
    ChecksumMismatch,
};

// Local ports a driver may send one question's requests from at the most.
inline constexpr int kMaxSendPorts = 16;

struct TQueryOptions {
    // The whole question, from its first send to its deadline: every challenge and re-send
    // happens inside it.
    int TimeoutMs = 1000;
    // Re-sends of the request while unanswered, evenly spaced inside the time: with N of them,
    // at k/(N+1) of it for k = 1..N.
    int Retries = 0;
    // Local ports the driver sends from (1 to kMaxSendPorts): the first send leaves from the
    // first, each re-send from the next, the last serving any beyond. A reply comes back to the
    // port of the send it answers, so it names that send and its round trip is exact.
    int SendPorts = 1;
};

inline constexpr int kMaxChallenges = 3;

// Which exchange an answer's ping is the round trip of.
enum class TPingSource {
    Answer,     // the answer's own: from the one send on the port it arrived on
    Challenge,  // the challenge's: the answered request went out more than once from its port
    Unplaced,   // none: no exchange of the question could be placed (so there is no ping)
};

// The outcome of one query: the answer or why there was none. The reply is one single-datagram
// reply (FF FF FF FF, the type byte, its fields): a split answer joined, a compressed one
// decompressed.
class TQueryResult {
public:
    struct TTiming {
        std::optional<std::chrono::nanoseconds> Ping;
        TPingSource PingFrom = TPingSource::Answer;
        unsigned Sends = 1;
        std::chrono::nanoseconds AnsweredAfter{};
    };
    static TQueryResult Answered(std::string_view reply,
                                 std::optional<std::chrono::nanoseconds> ping, unsigned sends = 1) {
        return Answered(reply, TTiming{ping, TPingSource::Answer, sends,
                                       ping.value_or(std::chrono::nanoseconds{})});
    }
    // A copy of `reply`, in a block of its own.
    static TQueryResult Answered(std::string_view reply, TTiming timing);
    // `size` bytes at `reply`, which the result shares (a slice of a batch's block).
    static TQueryResult Answered(std::shared_ptr<const char> reply, std::size_t size,
                                 TTiming timing) {
        TQueryResult result;
        result.reply_ = std::move(reply);
        result.replySize_ = size;
        result.timing_ = timing;
        if (!timing.Ping) {
            result.timing_.PingFrom = TPingSource::Unplaced;
        }
        return result;
    }
    static TQueryResult Failed(TQueryFailure why) {
        TQueryResult result;
        result.failure_ = why;
        return result;
    }

    bool IsAnswered() const { return !failure_.has_value(); }
    // Only for an answered query.
    std::string_view Reply() const { return {reply_.get(), replySize_}; }
    // The round trip of one exchange whose send is known (PingFrom() says which): the answer's
    // own, from the send on the port it arrived on; or, when its request went out more than once
    // from that port, the challenge's. Absent only where no exchange could be placed.
    std::optional<std::chrono::nanoseconds> Ping() const { return timing_.Ping; }
    TPingSource PingFrom() const { return timing_.PingFrom; }
    // How often the answered request (the one with the challenge, after one) went out.
    unsigned Sends() const { return timing_.Sends; }
    // From the question's first send to the answer's arrival: what its asker waited.
    std::chrono::nanoseconds AnsweredAfter() const { return timing_.AnsweredAfter; }
    // Only for an unanswered query.
    TQueryFailure Failure() const { return failure_.value_or(TQueryFailure::Timeout); }

private:
    TQueryResult() = default;
    std::shared_ptr<const char> reply_;
    std::size_t replySize_ = 0;
    TTiming timing_;
    std::optional<TQueryFailure> failure_;
};

// Compressed answers one question decompresses at the most; later ones are dropped unread, so
// that a server sending bombs buys no more work than a few.
inline constexpr int kMaxDecompressions = 4;

class TTraceLog;
enum class TTraceKind;
enum class TTraceVerdict;

class TQuerySession {
public:
    explicit TQuerySession(TQueryKind kind, TQueryOptions options = {},
                           TSplitBudget* splitBudget = nullptr);

    // The request to send now, and the port (0 to SendPorts - 1) it leaves from: the next of the
    // schedule, or after a challenge the port the challenge came to (a server may tie its
    // challenge to the source port). Call Sent() once it is on its way.
    std::string_view Request() const;
    int SendPort() const;
    // Record that Request() left from SendPort() at `now`. The first send starts the clock.
    void Sent(TQueryClock::time_point now);
    bool Started() const { return started_; }
    // The question ends by `cap` at the latest, whatever its own time (a bound over several
    // questions of one server). Before or after its first send.
    void CapDeadline(TQueryClock::time_point cap);

    // One datagram from the server that arrived at `arrived` (the system's receive time where it
    // gives one) on local port `port`. One that arrived after the deadline, or on a port this
    // question has sent nothing from, does not count. True when Request() changed and must be
    // sent at once (a new challenge was answered); Done() tells whether the query ended.
    bool Receive(std::string_view datagram, TQueryClock::time_point arrived, int port = 0);
    // The query ends unanswered for a reason its driver saw (a refused port, a failed send) at
    // `at` (by default the last time the session was told).
    void Fail(TQueryFailure why, std::optional<TQueryClock::time_point> at = std::nullopt);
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

    // Keeps its answer in a block of `arena`'s (none: in a block of its own).
    void KeepAnswerIn(TBlockArena* arena) { arena_ = arena; }

    // Records every send, datagram, challenge and the end into `log` (none: nothing recorded).
    // The log outlives the session; its events name the send ports by index.
    void SetTrace(TTraceLog* log) { trace_ = log; }

private:
    // The sends of one port since the last exchange on it was placed (a challenge took it).
    struct TPortSends {
        TQueryClock::time_point At{};  // the first of them
        unsigned Count = 0;
    };

    void Finish(TQueryResult result, TQueryClock::time_point at);
    void Trace(TTraceKind kind, TQueryClock::time_point at, int port, std::size_t size,
               std::string_view datagram = {}, TTraceVerdict verdict = TTraceVerdict{});
    void Answer(std::string_view reply, TQueryClock::time_point arrived, int port);
    void Challenged(std::string_view challenge, TQueryClock::time_point arrived, int port);
    // The round trip of the one send on `port` that a datagram arriving then answers, if placed.
    std::optional<std::chrono::nanoseconds> RoundTrip(int port,
                                                      TQueryClock::time_point arrived) const;
    void Schedule();

    TQueryKind kind_;
    TQueryOptions options_;
    std::string challenged_;  // the request with a challenge's bytes, once one came
    bool started_ = false;
    TQueryClock::time_point firstSentAt_{};
    TQueryClock::time_point deadline_ = TQueryClock::time_point::max();
    TQueryClock::time_point cap_ = TQueryClock::time_point::max();
    TQueryClock::time_point nextResend_ = TQueryClock::time_point::max();
    int resendsDone_ = 0;
    unsigned requestSends_ = 0;  // how often the current request went out
    TPortSends ports_[kMaxSendPorts];
    std::uint32_t portsUsed_ = 0;  // a bit for each port this question has sent from
    int challengePort_ = -1;       // where the challenged request leaves from, after a challenge
    std::string challenge_;        // the challenge answered last
    std::optional<std::chrono::nanoseconds> challengePing_;
    int challenges_ = 0;  // since the last scheduled re-send
    bool heardSomething_ = false;
    bool splitDropped_ = false;
    bool resendDue_ = false;  // the next send is a re-send of the schedule
    TQueryClock::time_point lastTold_{};
    TTraceLog* trace_ = nullptr;
    TBlockArena* arena_ = nullptr;
    TSplitAssembler split_;
    std::optional<TQueryResult> result_;
};

// The request of each kind without a challenge, exactly as published. The information request
// is the 25 bytes FF FF FF FF 'T' "Source Engine Query" 00; players and rules ask with the
// challenge FF FF FF FF.
std::string RequestFor(TQueryKind kind, std::string_view challenge = {});
