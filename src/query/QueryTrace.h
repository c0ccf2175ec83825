// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "query/QuerySession.h"

// What happened on the wire during one server's questions, as typed events for a front end to
// word (ostrevan-query --trace, the plugin's -v, the exporter's debug log of a probe). The session
// records them when given a log; a driver names the local ports, which only it knows.

enum class TTraceKind : int {
    Send,      // the request left (the first time, or with a challenge)
    Resend,    // the same request again, on its schedule
    Datagram,  // a datagram came from the server (see TTraceEvent::Datagram and Verdict); a
               // new challenge counted is answered by the next Send
    Answered,  // the question ended with an answer
    Failed,    // the question ended without one (Failure says why)
};

// What a datagram that came counted for.
enum class TTraceVerdict : int {
    Counted,    // read by the question
    Late,       // after its deadline
    OtherPort,  // on a local port it has sent nothing from
    Repeat,     // a copy of the challenge already answered
    Foreign,    // a reply of another question's type
};

struct TTraceEvent {
    TTraceKind Kind = TTraceKind::Send;
    TQueryKind Question = TQueryKind::Info;
    TQueryClock::time_point At{};
    int SendPort = 0;  // which of the driver's local ports, 0 to kMaxSendPorts - 1 (-1: none)
    std::uint16_t LocalPort = 0;  // its number, once the driver named it (0: unknown)
    std::size_t Size = 0;         // the bytes sent or received
    TDatagramKind Datagram = TDatagramKind::Ignored;
    char ReplyType = 0;  // a reply's type byte ('I', 'm', 'D', 'E', ...)
    TTraceVerdict Verdict = TTraceVerdict::Counted;
    std::optional<TQueryFailure> Failure;          // Failed
    std::optional<std::chrono::nanoseconds> Ping;  // Answered, when it has one
    unsigned Sends = 0;                            // Answered: how often its request went out
};

// One server's events, in order, bounded: a server that floods its asker fills the log once and
// the rest is counted, the questions' ends always kept.
class TTraceLog {
public:
    static constexpr std::size_t kMaxEvents = 256;
    static constexpr std::size_t kKeptForEnds = 8;

    void Add(const TTraceEvent& event);
    const std::vector<TTraceEvent>& Events() const { return events_; }
    // Events left out past the bound.
    std::size_t Dropped() const { return dropped_; }
    // Names the local port of every event not yet named, from the driver's ports of each index.
    void NameLocalPorts(std::span<const std::uint16_t> ports);

private:
    std::vector<TTraceEvent> events_;
    std::size_t dropped_ = 0;
};
