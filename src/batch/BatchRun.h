// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "batch/AskingSlots.h"
#include "batch/FlightWindow.h"
#include "batch/LookupThreads.h"
#include "batch/OutcomeDelivery.h"
#include "batch/QueryBatch.h"
#include "batch/SendPacer.h"
#include "batch/SendSockets.h"
#include "batch/SplitHolders.h"
#include "batch/TimerQueue.h"
#include "util/BlockArena.h"
#include "util/OpenIndex.h"

// The batch's own: one run of TQueryBatch or TSteppedBatch over its targets. A loop over a few
// unconnected sockets (TSendSockets), one for each send of the schedule and family: it sends the
// queued requests a window at a time, reads every datagram that came, hands each to the session
// of the server whose address and port sent it (with the local port it came to, which names the
// send it answers), and ends each question at its answer, its refusal or its deadline.

enum class TBatchStage : std::uint8_t {
    Resolving,  // its host name is being looked up
    Placed,     // its address is known; it waits in the list for its first send
    Asking,     // a question is queued or on its way
    Follower,   // another server with the same address and port asks for it
    Finished,   // its outcome is handed over
};

// Kept small: a hundred thousand of these may live at once. One per target.
struct TBatchServer {
    static constexpr std::uint32_t kNone = TAskingSlots::kNone;
    TSocketAddr Address;
    TBatchStage Stage = TBatchStage::Resolving;
    TQueryKind Kind = TQueryKind::Info;
    bool InFlight = false;               // counts against the window
    bool Queued = false;                 // waits in the send queue
    std::uint32_t Sends = 0;             // serial of the last send, for the flight queue
    std::uint32_t Timer = 0;             // serial of the last timer, for the timer queue
    std::uint32_t NextFollower = kNone;  // the next server with this address and port
    std::uint32_t Asking = kNone;        // its slot in the batch's askings while asked
};
static_assert(sizeof(TBatchServer) <= 40,
              "a server's record grows the batch by 100,000 times as much");

class TBatchRun {
public:
    // Makes the first socket (throws std::runtime_error when none can be made; nothing is sent
    // then) and places the targets: those with an address wait for their turn, the names go to
    // the look-up threads.
    TBatchRun(const TBatchOptions& options, const TNameResolver& resolver, std::size_t count,
              const TQueryBatch::TTargetOf& targetOf, const TQueryBatch::TDone& done,
              const TQueryBatch::TRoundDone& roundDone);

    bool Done() const { return delivery_.Delivered() >= count_; }
    // One round: reads what came, ends what is due, sends what may go, hands over what finished.
    void Step();
    // Until a datagram comes or the next round is due.
    void Wait();
    // When the next round is due unless a datagram comes first; now when there is work at once.
    TQueryClock::time_point WakeAt();
    // The sockets a round reads, into `handles` (room for kMaxBatchHandles); how many.
    std::size_t Handles(SocketApi::THandle* handles) const { return sockets_.Handles(handles); }

private:
    static constexpr std::uint32_t kNone = TBatchServer::kNone;

    // Placing: each target's address, the look-ups, one question an address and port.
    void PlaceTargets();
    std::chrono::milliseconds LookupBound() const;
    bool TakeAddress(std::uint32_t index, const TResolved& resolved);
    void Place(std::uint32_t index, const TResolved& resolved);
    void Place(std::uint32_t index, const TResolved& resolved, TQueryClock::time_point lookedUpAt);
    void CollectLookups();
    void Activate(std::uint32_t index);
    void ActivateNextPlaced();
    void Follow(std::uint32_t index, std::uint32_t primary);

    // Stepping the sessions: what came, what fell due.
    void ReadDatagrams();
    TBatchServer* AskingServer(const TSocketAddr& source, std::uint32_t& index);
    void Take(const SocketApi::TReceived& received, const char* bytes, int port);
    void Refused(const TSocketAddr& source);
    void ExpireTimers(TQueryClock::time_point now);
    void Arm(std::uint32_t index);
    bool Stale(const TBatchTimer& timer) const;

    // Sending what is due.
    bool HasToSend() const { return !sendQueue_.empty() || placed_ > 0; }
    void Begin(std::uint32_t index, TQueryKind kind);
    void Enqueue(std::uint32_t index, bool first = false);
    void SendQueued();
    bool Send(std::uint32_t index);
    TQuerySession& SessionFor(TBatchServer& server);
    void Launch(std::uint32_t index, TQueryClock::time_point at);

    // Finishing: the next question, or the outcome for the server and those that follow it.
    void Advance(std::uint32_t index);
    void FinishAsked(std::uint32_t index);
    void Finish(std::uint32_t index, TBatchOutcomePtr outcome);
    void EndTheRest(TQueryFailure why);

    TBatchAsking* AskingOf(const TBatchServer& server) const { return askings_.Of(server.Asking); }
    void NewAsking(TBatchServer& server);
    void EndAsking(TBatchServer& server);

    const TBatchOptions& options_;
    const TNameResolver& resolver_;
    const std::size_t count_;
    const TQueryBatch::TTargetOf& targetOf_;
    TQueryOptions query_;  // each question's, with the ports to send from
    TSendSockets sockets_;
    TFlightWindow window_;
    TSendPacer pacer_;
    TOutcomeDelivery delivery_;
    // The answers and the outcomes of the servers asked, some forty to a block.
    TBlockArena arena_;
    TSplitHolders splits_;
    std::vector<TBatchServer> servers_;
    TAskingSlots askings_;
    std::unique_ptr<TLookupThreads> lookups_;
    // Who asks at each address and port.
    struct TServerAddress {
        const std::vector<TBatchServer>* Servers;
        const TSocketAddr& operator()(std::uint32_t index) const {
            return (*Servers)[index].Address;
        }
    };
    TOpenIndex<TServerAddress, TSocketAddrHash> active_{TServerAddress{&servers_}};
    // The servers of the list by address while a name may still give one of theirs; then none.
    std::optional<TOpenIndex<TServerAddress, TSocketAddrHash>> placedIndex_;
    std::deque<std::uint32_t> sendQueue_;
    std::size_t placed_ = 0;        // servers TBatchStage::Placed
    std::uint32_t nextPlaced_ = 0;  // none of them before this
    TTimerQueue timers_;
    // Why the last round's sending stopped: a full send buffer, or the rate.
    bool sendBlocked_ = false;
    bool paceBlocked_ = false;
};
