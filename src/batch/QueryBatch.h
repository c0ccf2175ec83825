// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address/AddressErrors.h"
#include "address/HostPort.h"
#include "address/NameResolver.h"
#include "address/NetAddress.h"
#include "query/QuerySession.h"
#include "query/QueryTrace.h"
#include "query/SocketApi.h"
#include "util/Boxed.h"

// Many servers asked at once from one socket, each with its own deadline: the command line's
// engine. Every server's questions run through a TQuerySession, so challenges, split answers and
// failure causes are read exactly as for the window's single query.

// A server as the program's text named it, read once by ReadTarget (HostPort.h): an address, or
// a name that is looked up inside the batch, within the server's bound.
struct TBatchTarget {
    THost Host;
    std::uint16_t Port = 0;  // 0 reaches nobody
    // What the reader found wrong with the text; such a target is not asked. A bad port is its
    // outcome's InputError; a name that no DNS name can be is not found; the rest are bad
    // addresses.
    TAddressFault Fault = TAddressFault::None;

    static TBatchTarget Of(const TTargetReading& reading) {
        return {reading.Host, reading.Port, reading.Fault};
    }
    static TBatchTarget Of(const TSocketAddr& address) {
        return {THost::Of(address.Host), address.Port, TAddressFault::None};
    }
};

struct TBatchOutcome {
    // The port text was neither a service name nor a port number (BadPort, PortRange), and
    // nothing was sent.
    std::optional<TAddressFault> InputError;
    // Where the queries went; none when the host gave no address.
    std::optional<TSocketAddr> Address;
    // That as "192.0.2.1:port" or "[2001:db8::1]:port", empty without one: worded by whoever
    // shows it, on its own thread, not by the batch for every server.
    std::string AddressText() const { return Address ? FormatSocketAddr(*Address) : std::string(); }
    std::optional<TQueryResult> Info;  // absent only with InputError
    // When asked for, and only once the information answered: decoding players needs its
    // application id. Asked one after the other, each its own TQuerySession. (These and the
    // trace are boxed: most outcomes have none of them, and a long list's outcomes can wait
    // by the ten thousand behind one server still asked.)
    TBoxed<TQueryResult> Players;
    TBoxed<TQueryResult> Rules;
    // With TBatchOptions::Trace, what happened on the wire, every question of the server in
    // order, its local ports named; none for a server that was never asked.
    TBoxed<TTraceLog> Trace;
};

// One outcome, shared by every target that names the same server.
using TBatchOutcomePtr = std::shared_ptr<const TBatchOutcome>;

// Unfinished split answers that all servers of a batch hold together at the most, beside the
// bound per answer: past it, the server holding the most loses its oldest answer.
inline constexpr std::size_t kMaxBatchSplitBytes = 32 * 1024 * 1024;

struct TBatchOptions {
    TQueryOptions Query;  // time and re-sends, for each question
    bool Players = false;
    bool Rules = false;
    // When above 0: all questions of one server end by this long after its first send, each
    // question's own time notwithstanding (a probe's bound).
    int ServerBudgetMs = 0;
    // When given and set (from any thread or a signal handler), the batch stops sending, ends
    // every unfinished question as Interrupted within a few milliseconds, and returns.
    const std::atomic<bool>* StopFlag = nullptr;
    std::size_t SplitBudgetBytes = kMaxBatchSplitBytes;
    // Asked of the system for the socket's receive queue; it grants what its limits allow, and
    // the requests in flight at once are paced to what it granted.
    int ReceiveBufferBytes = 8 * 1024 * 1024;
    // Keep each server's trace log in its outcome (ostrevan-query --trace, the plugin's -v).
    bool Trace = false;
    // When above 0: requests and re-sends together leave at most this many a second, evenly
    // spaced (a burst is at most one millisecond's worth); 0 sends as fast as the window allows.
    // Each question's time still runs from its own first send.
    double SendsPerSecond = 0;
};

class TQueryBatch {
public:
    explicit TQueryBatch(TBatchOptions options);

    // Host names are looked up through this (several at once, off the sending thread), each by
    // its server's bound, so a slow resolver delays only the servers it names; it is called from
    // several threads at once. Each distinct name is looked up once. The program's own
    // (SystemResolver) unless replaced; tests replace it so that they never ask DNS.
    void SetResolver(TNameResolver resolver);
    // The same, with a look-up that answers at once (ResolverOf).
    void SetHostLookup(THostLookup lookup);

    // Asks every target and calls `done(index, outcome)` once per target, as soon as that target
    // is finished (so in any order: a caller that prints in the order given keeps what came early).
    // A reply counts only when it comes from the address and port its server was asked at.
    // Targets that name the same address and port are asked once and share one outcome. Throws
    // std::runtime_error only when no socket can be made; nothing is sent then.
    // `roundDone`, when given, is called after each round of the batch's loop that finished at
    // least one target, once its outcomes went to `done`: where a caller hands them on to another
    // thread, one hand-off a round.
    using TDone = std::function<void(std::size_t index, const TBatchOutcomePtr& outcome)>;
    using TRoundDone = std::function<void()>;
    void Run(const std::vector<TBatchTarget>& targets, const TDone& done,
             const TRoundDone& roundDone = {});
    // The same for `count` targets that `targetOf(index)` reads, each once and in order before
    // the first send, so that a long list need not be held as targets beside its text.
    using TTargetOf = std::function<TBatchTarget(std::size_t index)>;
    void Run(std::size_t count, const TTargetOf& targetOf, const TDone& done,
             const TRoundDone& roundDone = {});

private:
    TBatchOptions options_;
    TNameResolver resolver_;
};

// The sockets one batch reads at most: one for each send port, of each family.
inline constexpr std::size_t kMaxBatchHandles = 2 * kMaxSendPorts;

// A batch that its caller drives, so that one thread can drive many at once (the exporter's
// probes, each a batch of its own): Step() once at first, then whenever one of its sockets is
// readable or WakeAt() has come, until Done(). It delivers to `done` from within Step(), as
// TQueryBatch::Run does, which drives one in a loop of its own.
class TSteppedBatch {
public:
    // Throws std::runtime_error, as Run does, when no socket can be made.
    TSteppedBatch(TBatchOptions options, TNameResolver resolver, std::vector<TBatchTarget> targets,
                  TQueryBatch::TDone done);
    ~TSteppedBatch();
    TSteppedBatch(const TSteppedBatch&) = delete;
    TSteppedBatch& operator=(const TSteppedBatch&) = delete;

    void Step();
    bool Done() const;
    // When the next Step() is due unless a datagram comes first; a time already past when it
    // has work at once.
    TQueryClock::time_point WakeAt();
    // Its sockets, into `handles` (room for kMaxBatchHandles); how many.
    std::size_t Handles(SocketApi::THandle* handles) const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
