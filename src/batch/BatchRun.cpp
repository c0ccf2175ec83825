// SPDX-License-Identifier: MIT
#include "batch/BatchRun.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Blocks of answers and outcomes: this much a server, up to this much a block.
constexpr std::size_t kArenaBytesPerServer = 1024;
constexpr std::size_t kArenaBlockBytes = 16 * 1024;
// Sends and reads take turns in rounds, so neither starves the other: at most this many sends,
// and reading for at most TSendSockets::kReadRound (or until the queues are empty).
constexpr std::size_t kSendsPerRound = 64;
// How often the loop looks at the stop flag, when there is one.
constexpr auto kStopPoll = 10ms;
// How often the loop looks for finished look-ups while some are still running.
constexpr auto kLookupPoll = 2ms;

TQueryOptions WithSendPorts(TQueryOptions query) {
    query.SendPorts = std::clamp(query.Retries + 1, 1, kMaxSendPorts);
    return query;
}

TBatchOutcomePtr FailedOutcome(TQueryFailure why) {
    TBatchOutcome outcome;
    outcome.Info = TQueryResult::Failed(why);
    return std::make_shared<const TBatchOutcome>(std::move(outcome));
}

}  // namespace

TBatchRun::TBatchRun(const TBatchOptions& options, const TNameResolver& resolver, std::size_t count,
                     const TQueryBatch::TTargetOf& targetOf, const TQueryBatch::TDone& done,
                     const TQueryBatch::TRoundDone& roundDone)
    : options_(options),
      resolver_(resolver),
      count_(count),
      targetOf_(targetOf),
      query_(WithSendPorts(options.Query)),
      // A batch of one server reads a datagram a call, from a slot that the heap keeps: a probe
      // then maps no megabyte of its own and faults no fresh page in for its answer.
      sockets_(query_.SendPorts, options.ReceiveBufferBytes,
               count > 1 ? TSendSockets::kReadAtOnce : 1),
      window_(sockets_.Granted()),
      pacer_(options.SendsPerSecond),
      delivery_(done, roundDone),
      arena_(std::clamp<std::size_t>(count * kArenaBytesPerServer, kArenaBytesPerServer,
                                     kArenaBlockBytes)),
      splits_(options.SplitBudgetBytes),
      servers_(count) {
    PlaceTargets();
}

// Each target of the list once, in order: a bad port ends it, an address (or a fault) places it,
// a name waits for its look-up.
void TBatchRun::PlaceTargets() {
    placedIndex_.emplace(TServerAddress{&servers_});
    placedIndex_->Reserve(servers_.size());
    for (std::uint32_t index = 0; index < servers_.size(); ++index) {
        const TBatchTarget target = targetOf_(index);
        if (target.Fault == TAddressFault::BadPort || target.Fault == TAddressFault::PortRange) {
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
        if (!lookups_) {
            lookups_ = std::make_unique<TLookupThreads>();
        }
        lookups_->Add(target.Host, index);
    }
    if (lookups_) {
        lookups_->Start(resolver_, LookupBound());
    } else {
        placedIndex_.reset();  // needed only by names still to come
    }
}

void TBatchRun::Step() {
    if (Done()) {
        return;
    }
    if (options_.StopFlag != nullptr && options_.StopFlag->load()) {
        EndTheRest(TQueryFailure::Interrupted);
        delivery_.Deliver();
        return;
    }
    CollectLookups();
    ReadDatagrams();
    const auto now = TQueryClock::now();
    window_.Expire(now, servers_);
    // A question ends only once everything that arrived before its deadline is read.
    ExpireTimers(std::min(now, sockets_.CaughtUpTo()));
    SendQueued();
    delivery_.Deliver();
}

void TBatchRun::Wait() {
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

// A re-send or deadline, a place in the window, a send buffer with room again, a finished
// look-up, or a look at the stop flag; now when there is more to send at once.
TQueryClock::time_point TBatchRun::WakeAt() {
    const auto now = TQueryClock::now();
    if (HasToSend() && window_.HasRoom() && !sendBlocked_ && !paceBlocked_) {
        return now;
    }
    auto until = timers_.NextAt();
    if (HasToSend()) {
        until = std::min(until, window_.NextEnd());
    }
    if (sendBlocked_) {
        until = std::min(until, now + 1ms);
    }
    if (paceBlocked_) {
        until = std::min(until, pacer_.FreeAt());
    }
    if (lookups_) {
        until = std::min(until, now + kLookupPoll);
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

// A server's bound: the server's budget, or else a question's time.
std::chrono::milliseconds TBatchRun::LookupBound() const {
    return std::chrono::milliseconds(options_.ServerBudgetMs > 0 ? options_.ServerBudgetMs
                                                                 : options_.Query.TimeoutMs);
}

// The server's host gave `address`: ask it, or end it as the window's rules say
// (TUdpSocket::GetSocketAddr). False when it ended.
bool TBatchRun::TakeAddress(std::uint32_t index, const TResolved& resolved) {
    TBatchServer& server = servers_[index];
    if (!resolved.Address || server.Address.Port == 0 || !sockets_.Reaches(*resolved.Address)) {
        const bool notFound = resolved.Why == TAddressError::HostNotFound;
        Finish(index,
               FailedOutcome(notFound ? TQueryFailure::HostNotFound : TQueryFailure::BadAddress));
        return false;
    }
    server.Address.Host = *resolved.Address;
    return true;
}

// A server of the list with its address (or its fault) given: it is sent in list order and only
// then takes its place in the index of those asked, so that a long list costs its records and
// little more.
void TBatchRun::Place(std::uint32_t index, const TResolved& resolved) {
    if (!TakeAddress(index, resolved)) {
        return;
    }
    if (const std::uint32_t primary = placedIndex_->Insert(index); primary != kNone) {
        Follow(index, primary);
        return;
    }
    servers_[index].Stage = TBatchStage::Placed;
    ++placed_;
}

// A server whose name was looked up: asked at once, its bound running from the look-up's start
// (`lookedUpAt`).
void TBatchRun::Place(std::uint32_t index, const TResolved& resolved,
                      TQueryClock::time_point lookedUpAt) {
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

// The look-ups that answered place their servers; those still running at their bound end them.
void TBatchRun::CollectLookups() {
    if (!lookups_) {
        return;
    }
    lookups_->Collect([this](const TLookupEnd& end) {
        for (const std::uint32_t index : end.Servers) {
            if (end.PastBound) {
                Finish(index, FailedOutcome(TQueryFailure::LookupTimeout));
            } else {
                Place(index, end.Resolved, end.StartedAt);
            }
        }
    });
    if (!lookups_->Running()) {
        lookups_.reset();
        placedIndex_.reset();
    }
}

// The server's address takes its place in the index: it is asked, or follows the server asking
// there already.
void TBatchRun::Activate(std::uint32_t index) {
    // Two questions at one address could not tell their replies apart: ask once.
    if (placedIndex_ && servers_[index].Stage != TBatchStage::Placed) {
        // A name that gave the address of a server of the list still waiting to be asked.
        const std::uint32_t placed = placedIndex_->Find(servers_[index].Address);
        if (placed != kNone && servers_[placed].Stage == TBatchStage::Placed) {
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

// The next server of the list to ask takes its place in the send queue (or follows).
void TBatchRun::ActivateNextPlaced() {
    while (servers_[nextPlaced_].Stage != TBatchStage::Placed) {
        ++nextPlaced_;
    }
    --placed_;
    Activate(nextPlaced_++);
}

// The server, with any that follow it already, gets its outcome from `primary`'s question.
void TBatchRun::Follow(std::uint32_t index, std::uint32_t primary) {
    std::uint32_t last = index;
    while (servers_[last].NextFollower != kNone) {
        last = servers_[last].NextFollower;
    }
    servers_[last].NextFollower = servers_[primary].NextFollower;
    servers_[primary].NextFollower = index;
    servers_[index].Stage = TBatchStage::Follower;
}

// Datagrams nobody can use cost a look-up and nothing more. Before the first send, nothing can
// have come.
void TBatchRun::ReadDatagrams() {
    if (!sockets_.SentAny()) {
        return;
    }
    sockets_.ReadRound([this](const SocketApi::TReceived& received, const char* bytes,
                              int port) { Take(received, bytes, port); },
                       [this](const TSocketAddr& source) { Refused(source); });
}

// Anything from an address and port nobody was asked at is ignored, as in the window (and so is
// a refusal the system could not place).
TBatchServer* TBatchRun::AskingServer(const TSocketAddr& source, std::uint32_t& index) {
    index = active_.Find(source);
    if (index == kNone) {
        return nullptr;
    }
    TBatchServer& server = servers_[index];
    if (server.Stage != TBatchStage::Asking || !AskingOf(server) || !AskingOf(server)->Session) {
        return nullptr;
    }
    return &server;
}

void TBatchRun::Take(const SocketApi::TReceived& received, const char* bytes, int port) {
    std::uint32_t index = 0;
    TBatchServer* server = AskingServer(received.Source, index);
    if (server == nullptr) {
        return;
    }
    TQuerySession& session = *AskingOf(*server)->Session;
    window_.Land(*server);
    if (session.Receive(std::string_view(bytes, received.Size), received.Arrived, port)) {
        // The answer to a challenge goes at once: its deadline is already running.
        if (server->Queued || !Send(index)) {
            Enqueue(index, true);
        }
    } else if (session.Done()) {
        Advance(index);
    } else if (session.SplitBytesHeld() > 0) {
        splits_.Hold(index, [this](std::uint32_t holder) -> TQuerySession* {
            const TBatchServer& held = servers_[holder];
            return held.Stage == TBatchStage::Asking && AskingOf(held) && AskingOf(held)->Session
                       ? &*AskingOf(held)->Session
                       : nullptr;
        });
    }
}

void TBatchRun::Refused(const TSocketAddr& source) {
    std::uint32_t index = 0;
    if (TBatchServer* server = AskingServer(source, index)) {
        AskingOf(*server)->Session->Fail(TQueryFailure::Refused, TQueryClock::now());
        Advance(index);
    }
}

// Re-sends and deadlines that are due by `now`.
void TBatchRun::ExpireTimers(TQueryClock::time_point now) {
    const auto stale = [this](const TBatchTimer& timer) { return Stale(timer); };
    while (const std::optional<TBatchTimer> timer = timers_.PopDue(now, stale)) {
        TBatchServer& server = servers_[timer->Server];
        TQuerySession& session = *AskingOf(server)->Session;
        if (session.Tick(now)) {
            window_.Land(server);
            Enqueue(timer->Server);  // a re-send: paced as any first send
            Arm(timer->Server);
        } else if (session.Done()) {
            Advance(timer->Server);
        } else {
            Arm(timer->Server);
        }
    }
}

void TBatchRun::Arm(std::uint32_t index) {
    TBatchServer& server = servers_[index];
    const auto at = AskingOf(server)->Session->NextEvent();
    if (at != TQueryClock::time_point::max()) {
        timers_.Push({at, index, ++server.Timer},
                     [this](const TBatchTimer& timer) { return Stale(timer); });
    }
}

// A timer whose server has moved on: a later timer took its place, or its question ended.
bool TBatchRun::Stale(const TBatchTimer& timer) const {
    const TBatchServer& server = servers_[timer.Server];
    return server.Stage != TBatchStage::Asking || server.Timer != timer.Serial ||
           !AskingOf(server) || !AskingOf(server)->Session;
}

// The question waits in the send queue; what it needs while asked is made when it leaves, so
// that a long queue costs little more than its list.
void TBatchRun::Begin(std::uint32_t index, TQueryKind kind) {
    TBatchServer& server = servers_[index];
    server.Kind = kind;
    if (TBatchAsking* asking = AskingOf(server)) {
        asking->Session.reset();
    }
    server.Stage = TBatchStage::Asking;
    Enqueue(index);
}

// Once: a queued send sends whatever the session's request is by then.
void TBatchRun::Enqueue(std::uint32_t index, bool first) {
    TBatchServer& server = servers_[index];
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

void TBatchRun::SendQueued() {
    sendBlocked_ = false;
    paceBlocked_ = false;
    for (std::size_t sent = 0; sent < kSendsPerRound && HasToSend() && window_.HasRoom(); ++sent) {
        if (sendQueue_.empty()) {
            ActivateNextPlaced();
            if (sendQueue_.empty()) {
                continue;  // it follows a server asked at its address
            }
        }
        const std::uint32_t index = sendQueue_.front();
        sendQueue_.pop_front();
        servers_[index].Queued = false;
        if (servers_[index].Stage == TBatchStage::Asking && !Send(index)) {
            Enqueue(index, true);
            sendBlocked_ = !paceBlocked_;
            return;
        }
    }
}

// Sends the server's current request, making its session at the first send. False when the
// socket's send buffer is full or the rate holds it (try again later); a send that fails for
// good ends the question.
bool TBatchRun::Send(std::uint32_t index) {
    TBatchServer& server = servers_[index];
    TQuerySession& session = SessionFor(server);
    const auto before = TQueryClock::now();
    if (!session.Started() && before >= AskingOf(server)->BudgetEnd) {
        // The server's bound ran out before this question could leave.
        session.Fail(TQueryFailure::Timeout, before);
        Advance(index);
        return true;
    }
    if (pacer_.Holds(before)) {
        paceBlocked_ = true;
        return false;
    }
    switch (sockets_.Send(server.Address, session.SendPort(), session.Request())) {
        case TSendSockets::TSent::Sent:
            // Dated from before the send: over loopback the reply can arrive, and be stamped,
            // before the send call has returned.
            Launch(index, before);
            return true;
        case TSendSockets::TSent::NoSocket:
            // No descriptor left for this re-send's own port: it is not sent, and nothing says it
            // was; the question waits on for its earlier sends' replies until its next re-send or
            // its deadline, and the queue goes on with the other servers.
            return true;
        case TSendSockets::TSent::WouldBlock:
            return false;
        case TSendSockets::TSent::Failed:
            break;
    }
    session.Fail(TQueryFailure::BadAddress, before);
    Advance(index);
    return true;
}

// The server's session, made at its question's first send.
TQuerySession& TBatchRun::SessionFor(TBatchServer& server) {
    if (!AskingOf(server)) {
        NewAsking(server);
    }
    TBatchAsking& asking = *AskingOf(server);
    if (!asking.Session) {
        asking.Session.emplace(server.Kind, query_, splits_.Budget());
        asking.Session->KeepAnswerIn(&arena_);
        asking.Session->SetTrace(asking.Outcome.Trace ? &*asking.Outcome.Trace : nullptr);
    }
    return *asking.Session;
}

// The server's request left at `at`: its question's clock starts at its first send, and the
// request holds a place in the window for its flight.
void TBatchRun::Launch(std::uint32_t index, TQueryClock::time_point at) {
    TBatchServer& server = servers_[index];
    TBatchAsking& asking = *AskingOf(server);
    TQuerySession& session = *asking.Session;
    pacer_.Sent(at);
    if (!session.Started()) {
        if (options_.ServerBudgetMs > 0 && server.Kind == TQueryKind::Info &&
            asking.BudgetEnd == TQueryClock::time_point::max()) {
            asking.BudgetEnd = at + std::chrono::milliseconds(options_.ServerBudgetMs);
        }
        session.CapDeadline(asking.BudgetEnd);
        session.Sent(at);
        Arm(index);
    } else {
        session.Sent(at);
    }
    window_.Launch(index, server, at);
}

// The server's question ended: keep its result, then ask the next question or finish.
void TBatchRun::Advance(std::uint32_t index) {
    TBatchServer& server = servers_[index];
    window_.Land(server);
    TBatchAsking& asking = *AskingOf(server);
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

void TBatchRun::FinishAsked(std::uint32_t index) {
    TBatchServer& server = servers_[index];
    if (active_.Find(server.Address) == index) {
        active_.Erase(server.Address);  // a server stopped before it was placed is not there
    }
    TBatchOutcome& asked = AskingOf(server)->Outcome;
    asked.Address = server.Address;
    if (asked.Trace) {
        std::uint16_t ports[kMaxSendPorts]{};
        sockets_.LocalPorts(server.Address.Host, ports);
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

void TBatchRun::Finish(std::uint32_t index, TBatchOutcomePtr outcome) {
    TBatchServer& server = servers_[index];
    window_.Land(server);
    server.Stage = TBatchStage::Finished;
    EndAsking(server);
    delivery_.Add(index, std::move(outcome));
}

// Every question still open ends as `why`, and every answer already received is kept (the
// caller asked to stop).
void TBatchRun::EndTheRest(TQueryFailure why) {
    for (std::uint32_t index = 0; index < servers_.size(); ++index) {
        TBatchServer& server = servers_[index];
        if (server.Stage == TBatchStage::Resolving) {
            Finish(index, FailedOutcome(why));
        }
        if (server.Stage == TBatchStage::Placed) {
            --placed_;
            server.Stage = TBatchStage::Asking;
            server.Kind = TQueryKind::Info;
        }
        // A question after the one that ends is not asked: it ends the same way.
        while (server.Stage == TBatchStage::Asking) {
            if (!AskingOf(server)) {
                NewAsking(server);
            }
            TBatchAsking& asking = *AskingOf(server);
            if (!asking.Session) {
                asking.Session.emplace(server.Kind, query_);
                asking.Session->SetTrace(asking.Outcome.Trace ? &*asking.Outcome.Trace : nullptr);
            }
            asking.Session->Fail(why, TQueryClock::now());
            Advance(index);
        }
    }
}

void TBatchRun::NewAsking(TBatchServer& server) {
    server.Asking = askings_.Take(options_.Trace);
}

void TBatchRun::EndAsking(TBatchServer& server) {
    if (server.Asking != kNone) {
        askings_.Give(server.Asking);
        server.Asking = kNone;
    }
}
