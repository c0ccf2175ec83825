// SPDX-License-Identifier: MIT
#include "batch/QueryBatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "batch/SystemResolver.h"
#include "query/SocketApi.h"
#include "util/BlockArena.h"
#include "util/OpenIndex.h"

// One loop over a few unconnected sockets, one for each send of the schedule and family: it sends
// the queued requests a window at a time, reads every datagram that came, hands each to the
// session of the server whose address and port sent it (with the local port it came to, which
// names the send it answers), and ends each question at its answer, its refusal or its deadline.

namespace {

using namespace std::chrono_literals;

// The largest UDP payload over IPv4 fits, so a datagram is never cut short; one buffer for all.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Datagrams read in one call (recvmmsg where the system has it).
constexpr std::size_t kReadAtOnce = 16;
// Blocks of answers and outcomes: this much a server, up to this much a block.
constexpr std::size_t kArenaBytesPerServer = 1024;
constexpr std::size_t kArenaBlockBytes = 16 * 1024;
// What one queued reply takes of that queue with the system's own bookkeeping (Linux charges the
// whole kernel buffer: about 1 KiB for a reply of 200 bytes). Fragments of split answers are
// larger, so the figure is generous.
constexpr int kBytesPerQueuedReply = 2048;
constexpr std::size_t kMinWindow = 32;
constexpr std::size_t kMaxWindow = 4096;
// A request counts against the window until its reply came or for this long. Replies slower than
// that come back as spread out as their requests went, and the loop reads them as they come; a
// silent server must not hold its place for its whole time-out.
constexpr auto kFlight = 10ms;
// Sends and reads take turns in rounds, so neither starves the other: at most this many sends,
// and reading for at most this long (or until the queue is empty).
constexpr std::size_t kSendsPerRound = 64;
// The timer queue is pruned of stale timers no sooner than at this many.
constexpr std::size_t kMinTimerPrune = 1024;
constexpr auto kReadRound = 2ms;
// How often the loop looks at the stop flag, when there is one.
constexpr auto kStopPoll = 10ms;
// At a rate, how far ahead of its even schedule a send may go: the largest burst.
constexpr auto kPaceTolerance = 1ms;
constexpr std::size_t kResolverThreads = 4;
// How often the loop looks for finished look-ups while some are still running.
constexpr int kLookupPollMs = 2;
constexpr std::uint32_t kNone = UINT32_MAX;

struct TResolved {
    std::optional<TIpAddress> Address;
    TAddressError Why = TAddressError::None;
    // The resolver gave up at the server's bound: the bound ends the server (LookupTimeout).
    bool TimedOut = false;
};

// Host names looked up on a few threads of their own, each by its server's bound; the loop
// collects the answers between its waits. The system's look-up (the Windows programs') cannot be
// called off, so the threads share their state with the batch rather than belong to it: a batch
// whose bound ran out returns at once, and a look-up still running ends on its own later, unread.
class TResolver {
public:
    using TLookup = std::function<TResolveOutcome(const std::string& name)>;

    TResolver(const TNameResolver& resolver, std::vector<std::string> names,
              std::chrono::milliseconds bound)
        : state_(std::make_shared<TState>()) {
        state_->Names = std::move(names);
        // A look-up that throws finds nothing; it must not end the thread.
        const TLookup guarded = [resolver, bound](const std::string& name) {
            try {
                return resolver ? resolver(name, TQueryClock::now() + bound) : TResolveOutcome{};
            } catch (...) {
                return TResolveOutcome{};
            }
        };
        const std::size_t count = std::min(kResolverThreads, state_->Names.size());
        for (std::size_t i = 0; i < count; ++i) {
            try {
                std::thread([state = state_, guarded] { Work(*state, guarded); }).detach();
            } catch (const std::system_error&) {
                if (i == 0) {
                    throw std::runtime_error("cannot start a thread for host look-ups");
                }
                break;  // fewer look-ups at once
            }
        }
    }
    ~TResolver() { state_->Stop = true; }
    TResolver(const TResolver&) = delete;
    TResolver& operator=(const TResolver&) = delete;

    // What happened since the last call: the look-ups that began (name index, when), and the
    // answers that came (name index, address).
    void Take(std::vector<std::pair<std::size_t, TQueryClock::time_point>>& started,
              std::vector<std::pair<std::size_t, TResolved>>& answers) {
        const std::lock_guard lock(state_->Mutex);
        started.swap(state_->Started);
        answers.swap(state_->Answers);
    }

private:
    struct TState {
        std::vector<std::string> Names;
        std::atomic<std::size_t> Next{0};
        std::atomic<bool> Stop{false};
        std::mutex Mutex;
        std::vector<std::pair<std::size_t, TQueryClock::time_point>> Started;
        std::vector<std::pair<std::size_t, TResolved>> Answers;
    };

    static void Work(TState& state, const TLookup& lookup) {
        while (!state.Stop) {
            const std::size_t index = state.Next++;
            if (index >= state.Names.size()) {
                return;
            }
            {
                const std::lock_guard lock(state.Mutex);
                state.Started.emplace_back(index, TQueryClock::now());
            }
            TResolved resolved;
            const TResolveOutcome found = lookup(state.Names[index]);
            resolved.Address = FirstAddress(found);
            resolved.TimedOut = found.Status == TResolveStatus::TimedOut;
            if (!resolved.Address) {
                resolved.Why = TAddressError::HostNotFound;
            } else if (!resolved.Address->IsQueryable()) {
                resolved.Address.reset();
                resolved.Why = TAddressError::NotQueryable;
            }
            const std::lock_guard lock(state.Mutex);
            state.Answers.emplace_back(index, resolved);
        }
    }

    std::shared_ptr<TState> state_;
};

class TSocketHandle {
public:
    TSocketHandle() = default;
    ~TSocketHandle() { Close(); }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    SocketApi::THandle Get() const { return handle_; }
    bool Valid() const { return handle_ != SocketApi::kInvalidHandle; }
    void Close() {
        if (Valid()) {
            SocketApi::CloseSocket(handle_);
            handle_ = SocketApi::kInvalidHandle;
        }
    }
    // Makes a non-blocking socket of `family` readied for a batch; false when none can be had.
    bool Open(TAddressFamily family, int receiveBufferBytes, int* granted) {
        handle_ = SocketApi::CreateUdpSocket(family, true);
        if (!Valid()) {
            return false;
        }
        const int size = SocketApi::PrepareBatchSocket(handle_, receiveBufferBytes, family);
        if (granted != nullptr) {
            *granted = size;
        }
        return true;
    }

private:
    SocketApi::THandle handle_ = SocketApi::kInvalidHandle;
};

enum class TStage : std::uint8_t {
    Resolving,  // its host name is being looked up
    Placed,     // its address is known; it waits in the list for its first send
    Asking,     // a question is queued or on its way
    Follower,   // another server with the same address and port asks for it
    Finished,   // its outcome is handed over
};

// What a server needs only while it is asked; freed when it finishes.
struct TAsking {
    // The question on its way; none while it waits in the send queue for its first send, so
    // that a question's clock starts only when it leaves.
    std::optional<TQuerySession> Session;
    TBatchOutcome Outcome;
    // All of this server's questions end by then (TBatchOptions::ServerBudgetMs).
    TQueryClock::time_point BudgetEnd = TQueryClock::time_point::max();
};

// Kept small: a hundred thousand of these may live at once. One per target.
struct TServer {
    TSocketAddr Address;
    TStage Stage = TStage::Resolving;
    TQueryKind Kind = TQueryKind::Info;
    bool InFlight = false;               // counts against the window
    bool Queued = false;                 // waits in the send queue
    std::uint32_t Sends = 0;             // serial of the last send, for the flight queue
    std::uint32_t Timer = 0;             // serial of the last timer, for the timer queue
    std::uint32_t NextFollower = kNone;  // the next server with this address and port
    std::uint32_t Asking = kNone;        // its slot in the batch's askings while asked
};
static_assert(sizeof(TServer) <= 40, "a server's record grows the batch by 100,000 times as much");

struct TTimer {
    TQueryClock::time_point At;
    std::uint32_t Server;
    std::uint32_t Serial;  // an entry whose serial no longer matches is stale and skipped
    bool operator>(const TTimer& other) const { return At > other.At; }
};

class TBatchRun {
public:
    TBatchRun(const TBatchOptions& options, const TNameResolver& resolver, std::size_t count,
              const TQueryBatch::TTargetOf& targetOf, const TQueryBatch::TDone& done,
              const TQueryBatch::TRoundDone& roundDone)
        : options_(options),
          resolver_(resolver),
          count_(count),
          targetOf_(targetOf),
          done_(done),
          roundDone_(roundDone),
          servers_(count) {}

    // Places the targets (asking those with an address, looking the names up) before the first
    // Step().
    void Start() {
        sendPorts_ = std::clamp(options_.Query.Retries + 1, 1, kMaxSendPorts);
        if (options_.SendsPerSecond > 0) {
            paceInterval_ = std::chrono::nanoseconds(
                static_cast<std::int64_t>(std::max(1e9 / options_.SendsPerSecond, 1.0)));
        }
        query_ = options_.Query;
        query_.SendPorts = sendPorts_;
        // The first IPv4 socket at once; every other when a send first needs it.
        int granted = 0;
        if (!OpenSocket(0, 0, &granted)) {
            throw std::runtime_error("cannot create a UDP socket");
        }
        window_ = std::clamp(static_cast<std::size_t>(std::max(granted, 0)) /
                                 static_cast<std::size_t>(kBytesPerQueuedReply),
                             kMinWindow, kMaxWindow);
        // Left unwritten until datagrams come: only the pages they fill are ever resident. A
        // batch of one server reads a datagram a call, from a slot that the heap keeps: a probe
        // then maps no megabyte of its own and faults no fresh page in for its answer.
        readAtOnce_ = count_ > 1 ? kReadAtOnce : 1;
        slab_.reset(new char[readAtOnce_ * kReceiveBufferSize]);

        placedIndex_.emplace(TServerAddress{&servers_});
        placedIndex_->Reserve(servers_.size());
        std::vector<std::string> names;
        std::unordered_map<std::string, std::size_t> nameIndex;
        for (std::uint32_t index = 0; index < servers_.size(); ++index) {
            const TBatchTarget target = targetOf_(index);
            if (target.Fault == TAddressFault::BadPort ||
                target.Fault == TAddressFault::PortRange) {
                TBatchOutcome outcome;
                outcome.InputError = target.Fault;
                Finish(index, std::make_shared<const TBatchOutcome>(std::move(outcome)));
                continue;
            }
            servers_[index].Address.Port = target.Port;
            TResolved resolved;
            if (target.Fault == TAddressFault::BadName) {
                // No DNS name can be it: not found without a round trip to the name server.
                resolved.Why = TAddressError::HostNotFound;
                Place(index, resolved);
                continue;
            }
            if (target.Fault != TAddressFault::None || target.Host.Kind != THostKind::Name) {
                if (target.Fault == TAddressFault::None && target.Host.Address &&
                    target.Host.Address->IsQueryable()) {
                    resolved.Address = target.Host.Address;
                } else {
                    resolved.Why = TAddressError::NotQueryable;
                }
                Place(index, resolved);
                continue;
            }
            // A name written twice ("Game.Example.", "game.example") is looked up once.
            const auto [entry, added] = nameIndex.emplace(target.Host.Key(), names.size());
            if (added) {
                names.push_back(target.Host.Name);
                waiting_.emplace_back();
            }
            waiting_[entry->second].push_back(index);
        }
        if (!names.empty()) {
            namesLeft_ = names.size();
            nameDone_.assign(names.size(), false);
            lookupStarted_.assign(names.size(), TQueryClock::time_point::max());
            lookups_ = std::make_unique<TResolver>(resolver_, std::move(names), LookupBound());
        } else {
            placedIndex_.reset();  // needed only by names still to come
        }
    }

    bool Done() const { return delivered_ >= count_; }

    // One round: reads what came, ends what is due, sends what may go, hands over what finished.
    void Step() {
        if (Done()) {
            return;
        }
        if (options_.StopFlag != nullptr && options_.StopFlag->load()) {
            EndTheRest(TQueryFailure::Interrupted);
            Deliver();
            return;
        }
        CollectLookups();
        if (sentAny_) {
            ReadQueued();  // before the first send, nothing can have come
        }
        const auto now = TQueryClock::now();
        ExpireFlights(now);
        // A question ends only once everything that arrived before its deadline is read.
        ExpireTimers(std::min(now, caughtUpTo_));
        SendQueued();
        Deliver();
    }

    // When the next round is due unless a datagram comes first: a re-send or deadline, a place in
    // the window, a send buffer with room again, a finished look-up, or a look at the stop flag;
    // now when there is more to send at once.
    TQueryClock::time_point WakeAt() {
        const auto now = TQueryClock::now();
        if (HasToSend() && inFlight_ < window_ && !sendBlocked_ && !paceBlocked_) {
            return now;
        }
        auto until = TQueryClock::time_point::max();
        if (!timers_.empty()) {
            until = std::min(until, timers_.front().At);
        }
        if (HasToSend() && !flights_.empty()) {
            until = std::min(until, flights_.front().At);
        }
        if (sendBlocked_) {
            until = std::min(until, now + 1ms);
        }
        if (paceBlocked_) {
            until = std::min(until, paceDue_ - kPaceTolerance);
        }
        if (lookups_) {
            until = std::min(until, now + std::chrono::milliseconds(kLookupPollMs));
        }
        if (options_.StopFlag != nullptr) {
            until = std::min(until, now + kStopPoll);
        }
        if (until == TQueryClock::time_point::max() && !Done()) {
            // Nothing is due and nothing runs: no outcome can come any more. Never reached while
            // every question holds a deadline; this keeps a fault from hanging the program.
            EndTheRest(TQueryFailure::Timeout);
            return now;
        }
        return until;
    }

    // The sockets a round reads, into `handles` (room for kMaxBatchHandles); how many.
    std::size_t Handles(SocketApi::THandle* handles) const {
        std::size_t count = 0;
        for (const auto& family : sockets_) {
            for (int port = 0; port < sendPorts_; ++port) {
                if (family[port].Valid()) {
                    handles[count++] = family[port].Get();
                }
            }
        }
        return count;
    }

    // Rounds until every target is handed over, waiting between them.
    void Loop() {
        while (!Done()) {
            Step();
            if (!Done()) {
                Wait();
            }
        }
    }

private:
    // A server's bound: the server's budget, or else a question's time.
    std::chrono::milliseconds LookupBound() const {
        return std::chrono::milliseconds(options_.ServerBudgetMs > 0 ? options_.ServerBudgetMs
                                                                     : options_.Query.TimeoutMs);
    }

    static TBatchOutcomePtr FailedOutcome(TQueryFailure why) {
        TBatchOutcome outcome;
        outcome.Info = TQueryResult::Failed(why);
        return std::make_shared<const TBatchOutcome>(std::move(outcome));
    }

    // The socket of send port `port` in `family` (0 IPv4, 1 IPv6), made at its first use: a batch
    // whose servers all answer their first send has one socket a family. False when the system
    // gives none.
    bool OpenSocket(std::size_t family, int port, int* granted = nullptr) {
        TSocketHandle& socket = sockets_[family][port];
        if (!socket.Valid()) {
            const TAddressFamily kind = family == 0 ? TAddressFamily::IPv4 : TAddressFamily::IPv6;
            socket.Open(kind, options_.ReceiveBufferBytes, granted);
        }
        return socket.Valid();
    }

    // The socket of send port `port` for an address of that family; none when the system gives
    // none (then, for the first port of IPv6, none is asked for again).
    TSocketHandle* SocketFor(const TIpAddress& address, int port = 0) {
        const std::size_t family = address.IsIPv4() ? 0 : 1;
        if (family == 1 && port == 0 && !sockets_[1][0].Valid()) {
            if (ipv6Tried_) {
                return nullptr;
            }
            ipv6Tried_ = true;
        }
        return OpenSocket(family, port) ? &sockets_[family][port] : nullptr;
    }

    // The server's host gave `address`: ask it, or end it as the window's rules say
    // (TUdpSocket::GetSocketAddr). False when it ended.
    bool TakeAddress(std::uint32_t index, const TResolved& resolved) {
        TServer& server = servers_[index];
        if (!resolved.Address || server.Address.Port == 0 || !SocketFor(*resolved.Address)) {
            const bool notFound = resolved.Why == TAddressError::HostNotFound;
            Finish(index, FailedOutcome(notFound ? TQueryFailure::HostNotFound
                                                 : TQueryFailure::BadAddress));
            return false;
        }
        server.Address.Host = *resolved.Address;
        return true;
    }

    // A server of the list with its address (or its fault) given: it is sent in list order and
    // only then takes its place in the index of those asked, so that a long list costs its
    // records and little more.
    void Place(std::uint32_t index, const TResolved& resolved) {
        if (!TakeAddress(index, resolved)) {
            return;
        }
        if (const std::uint32_t primary = placedIndex_->Insert(index); primary != kNone) {
            Follow(index, primary);
            return;
        }
        servers_[index].Stage = TStage::Placed;
        ++placed_;
    }

    // A server whose name was looked up: asked at once, its bound running from the look-up's
    // start (`lookedUpAt`).
    void Place(std::uint32_t index, const TResolved& resolved, TQueryClock::time_point lookedUpAt) {
        if (!TakeAddress(index, resolved)) {
            return;
        }
        if (options_.ServerBudgetMs > 0) {
            NewAsking(servers_[index]);
            AskingOf(servers_[index])->BudgetEnd =
                lookedUpAt + std::chrono::milliseconds(options_.ServerBudgetMs);
        }
        Activate(index);
    }

    // The server's address takes its place in the index: it is asked, or follows the server
    // asking there already.
    void Activate(std::uint32_t index) {
        // Two questions at one address could not tell their replies apart: ask once.
        if (placedIndex_ && servers_[index].Stage != TStage::Placed) {
            // A name that gave the address of a server of the list still waiting to be asked.
            const std::uint32_t placed = placedIndex_->Find(servers_[index].Address);
            if (placed != kNone && servers_[placed].Stage == TStage::Placed) {
                Follow(index, placed);
                return;
            }
        }
        if (const std::uint32_t asking = active_.Insert(index); asking != kNone) {
            Follow(index, asking);
            return;
        }
        Begin(index, TQueryKind::Info);
    }

    // The server, with any that follow it already, gets its outcome from `primary`'s question.
    void Follow(std::uint32_t index, std::uint32_t primary) {
        std::uint32_t last = index;
        while (servers_[last].NextFollower != kNone) {
            last = servers_[last].NextFollower;
        }
        servers_[last].NextFollower = servers_[primary].NextFollower;
        servers_[primary].NextFollower = index;
        servers_[index].Stage = TStage::Follower;
    }

    // Whether a send waits: a queued question, or a server of the list not yet asked.
    bool HasToSend() const { return !sendQueue_.empty() || placed_ > 0; }

    // The next server of the list to ask takes its place in the send queue (or follows).
    void ActivateNextPlaced() {
        while (servers_[nextPlaced_].Stage != TStage::Placed) {
            ++nextPlaced_;
        }
        --placed_;
        Activate(nextPlaced_++);
    }

    // The question waits in the send queue; what it needs while asked is made when it leaves,
    // so that a long queue costs little more than its list.
    void Begin(std::uint32_t index, TQueryKind kind) {
        TServer& server = servers_[index];
        server.Kind = kind;
        if (TAsking* asking = AskingOf(server)) {
            asking->Session.reset();
        }
        server.Stage = TStage::Asking;
        Enqueue(index);
    }

    // Once: a queued send sends whatever the session's request is by then.
    void Enqueue(std::uint32_t index, bool first = false) {
        TServer& server = servers_[index];
        if (server.Queued) {
            return;
        }
        server.Queued = true;
        if (first) {
            sendQueue_.push_front(index);
        } else {
            sendQueue_.push_back(index);
        }
    }

    // The look-ups that answered, and those still running at their bound: a server's bound
    // starts at its look-up (the server's budget, or else a question's time), so a slow resolver
    // holds only the servers it names, and no longer than their bound.
    void CollectLookups() {
        if (!lookups_) {
            return;
        }
        lookupsStarted_.clear();
        lookupsAnswered_.clear();
        lookups_->Take(lookupsStarted_, lookupsAnswered_);
        const auto bound = LookupBound();
        for (const auto& [name, at] : lookupsStarted_) {
            lookupStarted_[name] = at;
            lookupBounds_.push({at + bound, static_cast<std::uint32_t>(name), 0});
        }
        for (const auto& [name, resolved] : lookupsAnswered_) {
            if (resolved.TimedOut || !EndLookup(name)) {
                continue;  // a resolver that gave up at the bound: the bound ends it, below
            }
            for (const std::uint32_t index : waiting_[name]) {
                Place(index, resolved, lookupStarted_[name]);
            }
            ReleaseWaiting(name);
        }
        const auto now = TQueryClock::now();
        while (!lookupBounds_.empty() && lookupBounds_.top().At <= now) {
            const std::uint32_t name = lookupBounds_.top().Server;
            lookupBounds_.pop();
            if (!EndLookup(name)) {
                continue;
            }
            for (const std::uint32_t index : waiting_[name]) {
                Finish(index, FailedOutcome(TQueryFailure::LookupTimeout));
            }
            ReleaseWaiting(name);
        }
        if (namesLeft_ == 0) {
            lookups_.reset();
            placedIndex_.reset();
        }
    }

    // False when the name's look-up ended already (answered, or past its bound).
    bool EndLookup(std::size_t name) {
        if (nameDone_[name]) {
            return false;
        }
        nameDone_[name] = true;
        --namesLeft_;
        return true;
    }

    void ReleaseWaiting(std::size_t name) {
        waiting_[name].clear();
        waiting_[name].shrink_to_fit();
    }

    void ExpireFlights(TQueryClock::time_point now) {
        while (!flights_.empty() && flights_.front().At <= now) {
            const TTimer flight = flights_.front();
            flights_.pop_front();
            if (servers_[flight.Server].Sends == flight.Serial) {
                Land(servers_[flight.Server]);
            }
        }
    }

    // Re-sends and deadlines that are due by `now`.
    void ExpireTimers(TQueryClock::time_point now) {
        while (!timers_.empty() && timers_.front().At <= now) {
            const TTimer timer = timers_.front();
            std::pop_heap(timers_.begin(), timers_.end(), std::greater<>());
            timers_.pop_back();
            if (Stale(timer)) {
                continue;
            }
            TServer& server = servers_[timer.Server];
            TQuerySession& session = *AskingOf(server)->Session;
            if (session.Tick(now)) {
                Land(server);
                Enqueue(timer.Server);  // a re-send: paced as any first send
                Arm(timer.Server);
            } else if (session.Done()) {
                Advance(timer.Server);
            } else {
                Arm(timer.Server);
            }
        }
    }

    void Arm(std::uint32_t index) {
        TServer& server = servers_[index];
        const auto at = AskingOf(server)->Session->NextEvent();
        if (at != TQueryClock::time_point::max()) {
            if (timers_.size() >= pruneTimersAt_) {
                PruneTimers();
            }
            timers_.push_back({at, index, ++server.Timer});
            std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
        }
    }

    // A timer whose server has moved on: a later timer took its place, or its question ended.
    bool Stale(const TTimer& timer) const {
        const TServer& server = servers_[timer.Server];
        return server.Stage != TStage::Asking || server.Timer != timer.Serial ||
               !AskingOf(server) || !AskingOf(server)->Session;
    }

    // Most servers answer long before their timers fall due. Past twice what was left at the
    // last pruning, the stale timers go, so that the queue holds about those still armed, not
    // one for every server of the list (1.6 MB over 100,000).
    void PruneTimers() {
        std::erase_if(timers_, [this](const TTimer& timer) { return Stale(timer); });
        std::make_heap(timers_.begin(), timers_.end(), std::greater<>());
        pruneTimersAt_ = std::max(kMinTimerPrune, 2 * timers_.size());
    }

    // Reads what is queued until the queues are empty or the round's time is up, dating each
    // datagram by its arrival; the two families' sockets take turns. Datagrams nobody can use
    // cost a look-up and nothing more.
    void ReadQueued() {
        const auto roundEnd = TQueryClock::now() + kReadRound;
        bool more[2][kMaxSendPorts]{};
        bool any = false;
        for (std::size_t family = 0; family < 2; ++family) {
            for (int port = 0; port < sendPorts_; ++port) {
                more[family][port] = sockets_[family][port].Valid();
                any = any || more[family][port];
            }
        }
        while (any) {
            any = false;
            for (std::size_t family = 0; family < 2; ++family) {
                for (int port = 0; port < sendPorts_; ++port) {
                    if (more[family][port]) {
                        more[family][port] = ReadSome(family, port);
                        any = any || more[family][port];
                    }
                }
            }
            if (TQueryClock::now() >= roundEnd) {
                break;
            }
        }
        caughtUpTo_ = TQueryClock::time_point::max();
        for (std::size_t family = 0; family < 2; ++family) {
            for (int port = 0; port < sendPorts_; ++port) {
                if (sockets_[family][port].Valid()) {
                    caughtUpTo_ = std::min(caughtUpTo_, caughtUp_[family][port]);
                }
            }
        }
    }

    // What is queued on the socket of `family` and send port `port`, up to readAtOnce_ datagrams
    // in one call, each handed to its server with that port; false when the queue was empty.
    bool ReadSome(std::size_t family, int port) {
        const auto before = TQueryClock::now();
        SocketApi::TError error = SocketApi::TError::None;
        TQueryClock::time_point& caughtUp = caughtUp_[family][port];
        const long got =
            SocketApi::ReceiveMany(sockets_[family][port].Get(), slab_.get(), kReceiveBufferSize,
                                   received_.data(), readAtOnce_, error);
        if (got < 0) {
            if (error == SocketApi::TError::WouldBlock) {
                caughtUp = before;
                return false;
            }
            // A report: a refusal names its peer; any other, nobody's.
            if (error == SocketApi::TError::Refused) {
                Refused(received_[0].Source);
            }
            return true;
        }
        for (long i = 0; i < got; ++i) {
            const SocketApi::TReceived& datagram = received_[static_cast<std::size_t>(i)];
            caughtUp = std::max(caughtUp, datagram.Arrived);
            Take(datagram, slab_.get() + static_cast<std::size_t>(i) * kReceiveBufferSize, port);
        }
        // Even a short read may leave datagrams queued (behind an error the system reports on
        // the next call): only an empty queue says everything that came before was read.
        return true;
    }

    // Anything from an address and port nobody was asked at is ignored, as in the window (and so
    // is a refusal the system could not place).
    TServer* AskingServer(const TSocketAddr& source, std::uint32_t& index) {
        index = active_.Find(source);
        if (index == kNone) {
            return nullptr;
        }
        TServer& server = servers_[index];
        if (server.Stage != TStage::Asking || !AskingOf(server) || !AskingOf(server)->Session) {
            return nullptr;
        }
        return &server;
    }

    void Refused(const TSocketAddr& source) {
        std::uint32_t index = 0;
        if (TServer* server = AskingServer(source, index)) {
            AskingOf(*server)->Session->Fail(TQueryFailure::Refused, TQueryClock::now());
            Advance(index);
        }
    }

    void Take(const SocketApi::TReceived& received, const char* bytes, int port) {
        std::uint32_t index = 0;
        TServer* server = AskingServer(received.Source, index);
        if (server == nullptr) {
            return;
        }
        TQuerySession& session = *AskingOf(*server)->Session;
        Land(*server);
        if (session.Receive(std::string_view(bytes, received.Size), received.Arrived, port)) {
            // The answer to a challenge goes at once: its deadline is already running.
            if (server->Queued || !Send(index)) {
                Enqueue(index, true);
            }
        } else if (session.Done()) {
            Advance(index);
        } else if (session.SplitBytesHeld() > 0) {
            splitHolders_.insert(index);
            ShedSplits();
        }
    }

    // Over the batch's bound for unfinished split answers: the server holding the most loses
    // its oldest, until the sum is within the bound again. A flood of fragments from a few
    // ports so costs those ports their answers, never another server's.
    void ShedSplits() {
        while (splitBudget_.Held > options_.SplitBudgetBytes) {
            std::uint32_t largest = kNone;
            std::size_t most = 0;
            for (auto it = splitHolders_.begin(); it != splitHolders_.end();) {
                const TServer& server = servers_[*it];
                const std::size_t held =
                    server.Stage == TStage::Asking && AskingOf(server) && AskingOf(server)->Session
                        ? AskingOf(server)->Session->SplitBytesHeld()
                        : 0;
                if (held == 0) {
                    it = splitHolders_.erase(it);
                    continue;
                }
                if (held > most) {
                    most = held;
                    largest = *it;
                }
                ++it;
            }
            if (largest == kNone) {
                return;
            }
            AskingOf(servers_[largest])->Session->DropOldestSplit();
        }
    }

    void SendQueued() {
        sendBlocked_ = false;
        paceBlocked_ = false;
        for (std::size_t sent = 0; sent < kSendsPerRound && HasToSend() && inFlight_ < window_;
             ++sent) {
            if (sendQueue_.empty()) {
                ActivateNextPlaced();
                if (sendQueue_.empty()) {
                    continue;  // it follows a server asked at its address
                }
            }
            const std::uint32_t index = sendQueue_.front();
            sendQueue_.pop_front();
            servers_[index].Queued = false;
            if (servers_[index].Stage == TStage::Asking && !Send(index)) {
                Enqueue(index, true);
                sendBlocked_ = !paceBlocked_;
                return;
            }
        }
    }

    // Sends the server's current request, making its session at the first send. False when the
    // socket's send buffer is full (try again later); a send that fails for good ends the
    // question.
    bool Send(std::uint32_t index) {
        TServer& server = servers_[index];
        if (!AskingOf(server)) {
            NewAsking(server);
        }
        TAsking& asking = *AskingOf(server);
        if (!asking.Session) {
            asking.Session.emplace(server.Kind, query_, &splitBudget_);
            asking.Session->KeepAnswerIn(&arena_);
            asking.Session->SetTrace(asking.Outcome.Trace ? &*asking.Outcome.Trace : nullptr);
        }
        TQuerySession& session = *asking.Session;
        const auto before = TQueryClock::now();
        if (!session.Started() && before >= asking.BudgetEnd) {
            // The server's bound ran out before this question could leave.
            session.Fail(TQueryFailure::Timeout, before);
            Advance(index);
            return true;
        }
        if (Paced(before)) {
            paceBlocked_ = true;
            return false;
        }
        const std::string_view request = session.Request();
        SocketApi::TError error = SocketApi::TError::None;
        const TSocketHandle* socket = SocketFor(server.Address.Host, session.SendPort());
        if (socket == nullptr) {
            // No descriptor left for this re-send's own port: it is not sent, and nothing says it
            // was; the question waits on for its earlier sends' replies until its next re-send or
            // its deadline, and the queue goes on with the other servers.
            return true;
        }
        if (SocketApi::SendTo(socket->Get(), request.data(), request.size(), server.Address,
                              error) < 0) {
            if (error == SocketApi::TError::WouldBlock) {
                return false;
            }
            session.Fail(TQueryFailure::BadAddress, before);
            Advance(index);
            return true;
        }
        sentAny_ = true;
        // Dated from before the send: over loopback the reply can arrive, and be stamped, before
        // the send call has returned.
        const auto now = before;
        if (paceInterval_.count() > 0) {
            paceDue_ = std::max(paceDue_, now) + paceInterval_;
        }
        if (!session.Started()) {
            if (options_.ServerBudgetMs > 0 && server.Kind == TQueryKind::Info &&
                asking.BudgetEnd == TQueryClock::time_point::max()) {
                asking.BudgetEnd = now + std::chrono::milliseconds(options_.ServerBudgetMs);
            }
            session.CapDeadline(asking.BudgetEnd);
            session.Sent(now);
            Arm(index);
        } else {
            session.Sent(now);
        }
        if (!server.InFlight) {
            server.InFlight = true;
            ++inFlight_;
        }
        flights_.push_back({now + kFlight, index, ++server.Sends});
        return true;
    }

    // What the server needs while it is asked, in a slot of the batch's: the servers not asked
    // (waiting, done) cost no pointer each.
    TAsking* AskingOf(const TServer& server) const {
        return server.Asking == kNone ? nullptr : askings_[server.Asking].get();
    }
    void NewAsking(TServer& server) {
        if (freeAskings_.empty()) {
            server.Asking = static_cast<std::uint32_t>(askings_.size());
            askings_.emplace_back();
        } else {
            server.Asking = freeAskings_.back();
            freeAskings_.pop_back();
        }
        std::unique_ptr<TAsking>& slot = askings_[server.Asking];
        if (!slot) {
            slot = std::make_unique<TAsking>();
        }
        if (options_.Trace) {
            slot->Outcome.Trace.emplace();
        }
    }
    // The slot's state is made anew where it lies, for the next server to take: a batch makes
    // no more of them than it asks servers at once.
    static_assert(std::is_nothrow_default_constructible_v<TAsking>);
    void EndAsking(TServer& server) {
        if (server.Asking != kNone) {
            TAsking* const asking = askings_[server.Asking].get();
            std::destroy_at(asking);
            std::construct_at(asking);
            freeAskings_.push_back(server.Asking);
            server.Asking = kNone;
        }
    }

    // At a rate, whether a send at `now` would run ahead of the even schedule by more than a
    // burst (the schedule does not catch up on time lost: a late loop sends no flood after).
    bool Paced(TQueryClock::time_point now) const {
        return paceInterval_.count() > 0 && paceDue_ - now > kPaceTolerance;
    }

    void Land(TServer& server) {
        if (server.InFlight) {
            server.InFlight = false;
            --inFlight_;
        }
    }

    // The server's question ended: keep its result, then ask the next question or finish.
    void Advance(std::uint32_t index) {
        TServer& server = servers_[index];
        Land(server);
        TAsking& asking = *AskingOf(server);
        TQueryResult result = asking.Session->TakeResult();
        asking.Session.reset();
        const bool answered = result.IsAnswered();
        switch (server.Kind) {
            case TQueryKind::Info:
                asking.Outcome.Info = std::move(result);
                if (answered && options_.Players) {
                    Begin(index, TQueryKind::Players);
                } else if (answered && options_.Rules) {
                    Begin(index, TQueryKind::Rules);
                } else {
                    FinishAsked(index);
                }
                return;
            case TQueryKind::Players:
                asking.Outcome.Players = std::move(result);
                if (options_.Rules) {
                    Begin(index, TQueryKind::Rules);
                } else {
                    FinishAsked(index);
                }
                return;
            case TQueryKind::Rules:
                asking.Outcome.Rules = std::move(result);
                FinishAsked(index);
                return;
        }
    }

    void FinishAsked(std::uint32_t index) {
        TServer& server = servers_[index];
        if (active_.Find(server.Address) == index) {
            active_.Erase(server.Address);  // a server stopped before it was placed is not there
        }
        TBatchOutcome& asked = AskingOf(server)->Outcome;
        asked.Address = server.Address;
        if (asked.Trace) {
            std::uint16_t ports[kMaxSendPorts]{};
            const std::size_t family = server.Address.Host.IsIPv4() ? 0 : 1;
            for (int port = 0; port < sendPorts_; ++port) {
                if (sockets_[family][port].Valid()) {
                    ports[port] = SocketApi::LocalPort(sockets_[family][port].Get());
                }
            }
            asked.Trace->NameLocalPorts(std::span<const std::uint16_t>(ports, kMaxSendPorts));
        }
        auto outcome = arena_.Make<TBatchOutcome>(std::move(asked));
        for (std::uint32_t next = server.NextFollower; next != kNone;) {
            const std::uint32_t follower = next;
            next = servers_[follower].NextFollower;
            servers_[follower].NextFollower = kNone;
            Finish(follower, outcome);
        }
        server.NextFollower = kNone;
        Finish(index, std::move(outcome));
    }

    void Finish(std::uint32_t index, TBatchOutcomePtr outcome) {
        TServer& server = servers_[index];
        Land(server);
        server.Stage = TStage::Finished;
        EndAsking(server);
        finished_.emplace_back(index, std::move(outcome));
    }

    // Every question still open ends as `why`, and every answer already received is kept (the
    // caller asked to stop).
    void EndTheRest(TQueryFailure why) {
        for (std::uint32_t index = 0; index < servers_.size(); ++index) {
            TServer& server = servers_[index];
            if (server.Stage == TStage::Resolving) {
                Finish(index, FailedOutcome(why));
            }
            if (server.Stage == TStage::Placed) {
                --placed_;
                server.Stage = TStage::Asking;
                server.Kind = TQueryKind::Info;
            }
            // A question after the one that ends is not asked: it ends the same way.
            while (server.Stage == TStage::Asking) {
                if (!AskingOf(server)) {
                    NewAsking(server);
                }
                if (!AskingOf(server)->Session) {
                    AskingOf(server)->Session.emplace(server.Kind, query_);
                    AskingOf(server)->Session->SetTrace(AskingOf(server)->Outcome.Trace
                                                            ? &*AskingOf(server)->Outcome.Trace
                                                            : nullptr);
                }
                AskingOf(server)->Session->Fail(why, TQueryClock::now());
                Advance(index);
            }
        }
    }

    // Hands each outcome over as soon as it is there, so that the caller can word it while
    // others still wait for their answers.
    void Deliver() {
        if (finished_.empty()) {
            return;
        }
        for (auto& [index, outcome] : finished_) {
            ++delivered_;
            done_(index, outcome);
        }
        finished_.clear();
        if (roundDone_) {
            roundDone_();
        }
    }

    // Until a datagram comes or the next round is due.
    void Wait() {
        const auto until = WakeAt();
        const auto now = TQueryClock::now();
        if (until <= now) {
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
        SocketApi::THandle handles[kMaxBatchHandles];
        SocketApi::WaitReadable(handles, Handles(handles), ms);
    }

    const TBatchOptions& options_;
    const TNameResolver& resolver_;
    const std::size_t count_;
    const TQueryBatch::TTargetOf& targetOf_;
    const TQueryBatch::TDone& done_;
    const TQueryBatch::TRoundDone& roundDone_;
    // For each family (IPv4 first; IPv6 made when first needed), a socket for each send of the
    // schedule: a reply comes back to the port of the send it answers.
    int sendPorts_ = 1;
    TQueryOptions query_;  // each question's, with the ports to send from
    TSocketHandle sockets_[2][kMaxSendPorts];
    bool ipv6Tried_ = false;
    std::size_t window_ = kMinWindow;
    // Datagrams read at once: their slots, kReceiveBufferSize each, and what came in them.
    std::size_t readAtOnce_ = kReadAtOnce;
    std::unique_ptr<char[]> slab_;
    // The answers and the outcomes of the servers asked, some forty to a block.
    TBlockArena arena_{std::clamp<std::size_t>(count_ * kArenaBytesPerServer, kArenaBytesPerServer,
                                               kArenaBlockBytes)};
    std::array<SocketApi::TReceived, kReadAtOnce> received_{};
    std::vector<TServer> servers_;
    std::vector<std::unique_ptr<TAsking>> askings_;
    std::vector<std::uint32_t> freeAskings_;
    std::vector<std::vector<std::uint32_t>> waiting_;  // for each name: the servers it names
    std::unique_ptr<TResolver> lookups_;
    std::size_t namesLeft_ = 0;  // look-ups neither answered nor past their bound
    std::vector<bool> nameDone_;
    std::vector<TQueryClock::time_point> lookupStarted_;
    // Each running look-up's bound (Server holds the name's index).
    std::priority_queue<TTimer, std::vector<TTimer>, std::greater<>> lookupBounds_;
    std::vector<std::pair<std::size_t, TQueryClock::time_point>> lookupsStarted_;
    std::vector<std::pair<std::size_t, TResolved>> lookupsAnswered_;
    // Who asks at each address and port.
    struct TServerAddress {
        const std::vector<TServer>* Servers;
        const TSocketAddr& operator()(std::uint32_t index) const {
            return (*Servers)[index].Address;
        }
    };
    TOpenIndex<TServerAddress, TSocketAddrHash> active_{TServerAddress{&servers_}};
    // The servers of the list by address while a name may still give one of theirs; then none.
    std::optional<TOpenIndex<TServerAddress, TSocketAddrHash>> placedIndex_;
    std::deque<std::uint32_t> sendQueue_;
    std::size_t placed_ = 0;        // servers TStage::Placed
    std::uint32_t nextPlaced_ = 0;  // none of them before this
    // Re-sends and deadlines: a heap, earliest first, with stale entries left in it until they
    // come up or a pruning takes them.
    std::vector<TTimer> timers_;
    std::size_t pruneTimersAt_ = kMinTimerPrune;
    std::deque<TTimer> flights_;  // all "send + kFlight", so first-in is first-due
    std::size_t inFlight_ = 0;
    bool sentAny_ = false;
    bool sendBlocked_ = false;
    // Sending at a rate: when the next send is due by the even schedule, the schedule's step,
    // and whether the queue waits for it.
    TQueryClock::time_point paceDue_{};
    std::chrono::nanoseconds paceInterval_{};
    bool paceBlocked_ = false;
    // Every datagram that arrived before this has been read, on each socket and on both.
    TQueryClock::time_point caughtUp_[2][kMaxSendPorts]{};
    TQueryClock::time_point caughtUpTo_{};
    TSplitBudget splitBudget_;
    std::unordered_set<std::uint32_t> splitHolders_;
    std::size_t delivered_ = 0;
    std::vector<std::pair<std::uint32_t, TBatchOutcomePtr>> finished_;  // since the last Deliver()
};

}  // namespace

TQueryBatch::TQueryBatch(TBatchOptions options) : options_(options), resolver_(SystemResolver()) {}

void TQueryBatch::SetHostLookup(THostLookup lookup) {
    resolver_ = ResolverOf(std::move(lookup));
}

void TQueryBatch::SetResolver(TNameResolver resolver) {
    resolver_ = std::move(resolver);
}

void TQueryBatch::Run(const std::vector<TBatchTarget>& targets, const TDone& done,
                      const TRoundDone& roundDone) {
    Run(
        targets.size(), [&targets](std::size_t index) { return targets[index]; }, done, roundDone);
}

void TQueryBatch::Run(std::size_t count, const TTargetOf& targetOf, const TDone& done,
                      const TRoundDone& roundDone) {
    TBatchRun run(options_, resolver_, count, targetOf, done, roundDone);
    run.Start();
    run.Loop();
}

struct TSteppedBatch::TState {
    TState(TBatchOptions options, TNameResolver resolver, std::vector<TBatchTarget> targets,
           TQueryBatch::TDone done)
        : Options(options),
          Resolver(std::move(resolver)),
          Targets(std::move(targets)),
          Done(std::move(done)),
          TargetOf([this](std::size_t index) { return Targets[index]; }),
          Run(Options, Resolver, Targets.size(), TargetOf, Done, NoRounds) {}

    TBatchOptions Options;
    TNameResolver Resolver;
    std::vector<TBatchTarget> Targets;
    TQueryBatch::TDone Done;
    TQueryBatch::TTargetOf TargetOf;
    TQueryBatch::TRoundDone NoRounds;
    TBatchRun Run;  // last: it refers to the rest
};

TSteppedBatch::TSteppedBatch(TBatchOptions options, TNameResolver resolver,
                             std::vector<TBatchTarget> targets, TQueryBatch::TDone done)
    : state_(std::make_unique<TState>(options, std::move(resolver), std::move(targets),
                                      std::move(done))) {
    state_->Run.Start();
}

TSteppedBatch::~TSteppedBatch() = default;

void TSteppedBatch::Step() {
    state_->Run.Step();
}

bool TSteppedBatch::Done() const {
    return state_->Run.Done();
}

TQueryClock::time_point TSteppedBatch::WakeAt() {
    return state_->Run.WakeAt();
}

std::size_t TSteppedBatch::Handles(SocketApi::THandle* handles) const {
    return state_->Run.Handles(handles);
}
