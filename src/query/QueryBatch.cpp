// SPDX-License-Identifier: MIT
#include "QueryBatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "AddressText.h"
#include "QueryErrors.h"
#include "SocketApi.h"

// One loop over one unconnected socket: it sends the queued requests a window at a time, reads
// every datagram that came, hands each to the session of the server whose address and port sent
// it, and ends each question at its answer, its refusal or its deadline.

namespace {

using namespace std::chrono_literals;

// The largest UDP payload over IPv4 fits, so a datagram is never cut short; one buffer for all.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Asked of the system for the socket's receive queue; it grants what its limits allow.
constexpr int kSocketBufferBytes = 8 * 1024 * 1024;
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
// Sends and reads take turns in rounds of at most this many, so neither starves the other.
constexpr std::size_t kSendsPerRound = 64;
constexpr int kDatagramsPerRound = 256;
constexpr std::size_t kResolverThreads = 4;
// How often the loop looks for finished look-ups while some are still running.
constexpr int kLookupPollMs = 2;
constexpr std::uint32_t kNone = UINT32_MAX;

using TDone = std::function<void(std::size_t index, TBatchOutcome&& outcome)>;

bool IsHostName(const std::string& host) {
    // TUdpSocket::LookupHostAddr's rule: only these go to the name service.
    return !host.empty() && !(host[0] >= '0' && host[0] <= '9') &&
           host.find('\0') == std::string::npos;
}

std::uint64_t KeyOf(TSocketAddr address) {
    return (std::uint64_t{address.Host} << 16) | address.Port;
}

// Host names looked up on a few threads of their own; the loop collects the answers between its
// waits. Each answer is the dotted text TUdpSocket::LookupHostAddr gives ("" for none).
class TResolver {
public:
    TResolver(const THostLookup& lookup, std::vector<std::string> names)
        : names_(std::move(names)) {
        // A look-up that throws finds nothing; it must not end the thread.
        const THostLookup guarded = [lookup](const std::string& name) {
            try {
                return lookup ? lookup(name) : std::nullopt;
            } catch (...) {
                return std::optional<std::uint32_t>();
            }
        };
        const std::size_t count = std::min(kResolverThreads, names_.size());
        try {
            for (std::size_t i = 0; i < count; ++i) {
                threads_.emplace_back([this, guarded] { Work(guarded); });
            }
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~TResolver() { Stop(); }
    TResolver(const TResolver&) = delete;
    TResolver& operator=(const TResolver&) = delete;

    // The answers that came since the last call: (name index, address text).
    std::vector<std::pair<std::size_t, std::string>> Take() {
        std::vector<std::pair<std::size_t, std::string>> taken;
        const std::lock_guard lock(mutex_);
        taken.swap(answers_);
        taken_ += taken.size();
        return taken;
    }
    bool Finished() const { return taken_ == names_.size(); }

private:
    void Work(const THostLookup& lookup) {
        TUdpSocket rules;
        rules.SetHostLookup(lookup);
        while (!stop_) {
            const std::size_t index = next_++;
            if (index >= names_.size()) {
                return;
            }
            std::string text = rules.LookupHostAddr(names_[index]);
            const std::lock_guard lock(mutex_);
            answers_.emplace_back(index, std::move(text));
        }
    }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

    const std::vector<std::string> names_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::string>> answers_;
    std::size_t taken_ = 0;
    std::vector<std::thread> threads_;
};

class TSocketHandle {
public:
    TSocketHandle() : handle_(SocketApi::CreateUdpSocket()) {}
    ~TSocketHandle() {
        if (handle_ != SocketApi::kInvalidHandle) {
            SocketApi::CloseSocket(handle_);
        }
    }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    SocketApi::THandle Get() const { return handle_; }

private:
    SocketApi::THandle handle_;
};

enum class TStage : std::uint8_t {
    Resolving,  // its host name is being looked up
    Asking,     // a question is queued or on its way
    Follower,   // another target with the same address and port asks for it
    Finished,   // its outcome waits to be handed over
    Delivered,
};

// Kept small: ten thousand of these live at once. The session exists only while a question runs.
struct TServer {
    TSocketAddr Address;
    TStage Stage = TStage::Resolving;
    TQueryKind Kind = TQueryKind::Info;
    bool InFlight = false;               // counts against the window
    bool Queued = false;                 // waits in the send queue
    std::uint32_t Sends = 0;             // serial of the last send, for the flight queue
    std::uint32_t Tries = 0;             // serial of the last deadline, for the timer queue
    std::uint32_t NextFollower = kNone;  // the next target with this address and port
    std::unique_ptr<TQuerySession> Session;
    TBatchOutcome Outcome;
};

// Deadlines and flights are all "now + the same span" when made, so first-in is first-due and a
// queue stays sorted by itself. An entry whose serial no longer matches is stale and skipped.
struct TTimer {
    TQueryClock::time_point At;
    std::uint32_t Server;
    std::uint32_t Serial;
};

struct TPortReading {
    std::uint16_t Port = 0;
    std::optional<std::string> Error;  // the message of EConvertError / EPortRangeError
};

class TBatchRun {
public:
    TBatchRun(const TBatchOptions& options, const THostLookup& lookup,
              const std::vector<TBatchTarget>& targets, const TDone& done)
        : options_(options),
          lookup_(lookup),
          targets_(targets),
          done_(done),
          servers_(targets.size()) {}

    void Run() {
        if (socket_.Get() == SocketApi::kInvalidHandle ||
            !SocketApi::SetNonBlocking(socket_.Get(), true)) {
            throw std::runtime_error("cannot create a UDP socket");
        }
        const int granted = SocketApi::PrepareBatchSocket(socket_.Get(), kSocketBufferBytes);
        window_ = std::clamp(static_cast<std::size_t>(std::max(granted, 0)) /
                                 static_cast<std::size_t>(kBytesPerQueuedReply),
                             kMinWindow, kMaxWindow);
        buffer_.resize(kReceiveBufferSize);

        active_.reserve(targets_.size());  // one rehash instead of a dozen as they are placed
        std::vector<std::string> names;
        std::unordered_map<std::string, std::size_t> nameIndex;
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            const auto index = static_cast<std::uint32_t>(i);
            const TPortReading port = ReadPort(targets_[i].PortText);
            if (port.Error) {
                servers_[i].Outcome.InputError = port.Error;
                MarkFinished(index);
                continue;
            }
            servers_[i].Address.Port = port.Port;
            const std::string& host = targets_[i].HostText;
            if (!IsHostName(host)) {
                Place(index, rules_.LookupHostAddr(host));
                continue;
            }
            const auto [entry, added] = nameIndex.emplace(host, names.size());
            if (added) {
                names.push_back(host);
                waiting_.emplace_back();
            }
            waiting_[entry->second].push_back(index);
        }
        if (!names.empty()) {
            resolver_ = std::make_unique<TResolver>(lookup_, std::move(names));
        }
        Loop();
    }

private:
    TPortReading ReadPort(const std::string& text) {
        // Each distinct text is read once: ten thousand servers often share a port.
        const auto found = ports_.find(text);
        if (found != ports_.end()) {
            return found->second;
        }
        TPortReading reading;
        try {
            reading.Port = rules_.LookupPort(text);
        } catch (const EConvertError& error) {
            reading.Error = error.what();
        } catch (const EPortRangeError& error) {
            reading.Error = error.what();
        }
        return ports_.emplace(text, std::move(reading)).first->second;
    }

    // The target's host gave `addressText` (TUdpSocket::LookupHostAddr): ask it, or end it as
    // the window's rules say (TUdpSocket::GetSocketAddr).
    void Place(std::uint32_t index, const std::string& addressText) {
        TServer& server = servers_[index];
        const auto address = ParseIPv4Text(addressText);
        if (!address || *address == 0 || server.Address.Port == 0) {
            const bool notFound = !address && IsHostName(targets_[index].HostText);
            server.Outcome.Info = TQueryResult::Failed(notFound ? TQueryFailure::HostNotFound
                                                                : TQueryFailure::BadAddress);
            MarkFinished(index);
            return;
        }
        server.Address.Host = *address;
        server.Outcome.AddressText =
            FormatIPv4(server.Address.Host) + ':' + std::to_string(server.Address.Port);
        const auto [entry, added] = active_.emplace(KeyOf(server.Address), index);
        if (!added) {
            // Two questions at one address could not tell their replies apart: ask once.
            TServer& primary = servers_[entry->second];
            server.NextFollower = primary.NextFollower;
            primary.NextFollower = index;
            server.Stage = TStage::Follower;
            return;
        }
        Begin(index, TQueryKind::Info);
    }

    void Begin(std::uint32_t index, TQueryKind kind) {
        TServer& server = servers_[index];
        server.Kind = kind;
        server.Session = std::make_unique<TQuerySession>(kind, options_.Query);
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

    void Loop() {
        while (delivered_ < servers_.size()) {
            const auto now = TQueryClock::now();
            CollectLookups();
            ExpireFlights(now);
            ExpireDeadlines(now);
            ReadQueued();
            SendQueued();
            Deliver();
            if (delivered_ < servers_.size()) {
                Wait();
            }
        }
    }

    void CollectLookups() {
        if (!resolver_) {
            return;
        }
        for (const auto& [name, text] : resolver_->Take()) {
            for (const std::uint32_t index : waiting_[name]) {
                Place(index, text);
            }
            waiting_[name].clear();
            waiting_[name].shrink_to_fit();
        }
        if (resolver_->Finished()) {
            resolver_.reset();
        }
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

    void ExpireDeadlines(TQueryClock::time_point now) {
        while (!deadlines_.empty() && deadlines_.front().At <= now) {
            const TTimer deadline = deadlines_.front();
            deadlines_.pop_front();
            TServer& server = servers_[deadline.Server];
            if (server.Stage != TStage::Asking || server.Tries != deadline.Serial) {
                continue;
            }
            if (server.Session->TimedOut()) {
                Land(server);
                Enqueue(deadline.Server);  // a retry: paced as any first send
            } else {
                Advance(deadline.Server);
            }
        }
    }

    void ReadQueued() {
        for (int i = 0; i < kDatagramsPerRound; ++i) {
            std::uint32_t host = 0;
            std::uint16_t port = 0;
            SocketApi::TError error = SocketApi::TError::None;
            const long received = SocketApi::ReceiveFrom(socket_.Get(), buffer_.data(),
                                                         buffer_.size(), host, port, error);
            if (received < 0 && error == SocketApi::TError::WouldBlock) {
                return;
            }
            // Anything from an address and port nobody was asked at is ignored, as in the window
            // (and so is a refusal the system could not place).
            const auto found = active_.find(KeyOf({host, port}));
            if (found == active_.end()) {
                continue;
            }
            const std::uint32_t index = found->second;
            TServer& server = servers_[index];
            if (server.Stage != TStage::Asking) {
                continue;
            }
            if (received < 0) {
                if (error == SocketApi::TError::Refused) {
                    server.Session->Fail(TQueryFailure::Refused);
                    Advance(index);
                }
                continue;
            }
            Land(server);
            const std::string_view datagram(buffer_.data(), static_cast<std::size_t>(received));
            if (server.Session->Receive(datagram, TQueryClock::now())) {
                // The answer to a challenge goes at once: its deadline is already running.
                if (server.Queued || !Send(index)) {
                    Enqueue(index, true);
                }
            } else if (server.Session->Done()) {
                Advance(index);
            }
        }
    }

    void SendQueued() {
        sendBlocked_ = false;
        for (std::size_t sent = 0;
             sent < kSendsPerRound && !sendQueue_.empty() && inFlight_ < window_; ++sent) {
            const std::uint32_t index = sendQueue_.front();
            sendQueue_.pop_front();
            servers_[index].Queued = false;
            if (servers_[index].Stage == TStage::Asking && !Send(index)) {
                Enqueue(index, true);
                sendBlocked_ = true;
                return;
            }
        }
    }

    // Sends the server's current request. False when the socket's send buffer is full (try again
    // later); a send that fails for good ends the question.
    bool Send(std::uint32_t index) {
        TServer& server = servers_[index];
        const std::string& request = server.Session->Request();
        SocketApi::TError error = SocketApi::TError::None;
        if (SocketApi::SendTo(socket_.Get(), request.data(), request.size(), server.Address.Host,
                              server.Address.Port, error) < 0) {
            if (error == SocketApi::TError::WouldBlock) {
                return false;
            }
            server.Session->Fail(TQueryFailure::BadAddress);
            Advance(index);
            return true;
        }
        const auto now = TQueryClock::now();
        const auto deadline = server.Session->Deadline();
        server.Session->Sent(now);
        if (server.Session->Deadline() != deadline) {
            deadlines_.push_back({server.Session->Deadline(), index, ++server.Tries});
        }
        if (!server.InFlight) {
            server.InFlight = true;
            ++inFlight_;
        }
        flights_.push_back({now + kFlight, index, ++server.Sends});
        return true;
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
        TQueryResult result = server.Session->TakeResult();
        server.Session.reset();
        const bool answered = result.IsAnswered();
        switch (server.Kind) {
            case TQueryKind::Info:
                server.Outcome.Info = std::move(result);
                if (answered && options_.Players) {
                    Begin(index, TQueryKind::Players);
                } else if (answered && options_.Rules) {
                    Begin(index, TQueryKind::Rules);
                } else {
                    Finish(index);
                }
                return;
            case TQueryKind::Players:
                server.Outcome.Players = std::move(result);
                if (options_.Rules) {
                    Begin(index, TQueryKind::Rules);
                } else {
                    Finish(index);
                }
                return;
            case TQueryKind::Rules:
                server.Outcome.Rules = std::move(result);
                Finish(index);
                return;
        }
    }

    void Finish(std::uint32_t index) {
        TServer& server = servers_[index];
        MarkFinished(index);
        active_.erase(KeyOf(server.Address));
        for (std::uint32_t next = server.NextFollower; next != kNone;) {
            TServer& follower = servers_[next];
            follower.Outcome = server.Outcome;
            MarkFinished(next);
            next = follower.NextFollower;
            follower.NextFollower = kNone;
        }
        server.NextFollower = kNone;
    }

    void MarkFinished(std::uint32_t index) {
        servers_[index].Stage = TStage::Finished;
        finished_.push_back(index);
    }

    // Hands each outcome over as soon as it is there, so that the caller can word it while others
    // still wait for their answers.
    void Deliver() {
        for (const std::uint32_t index : finished_) {
            TServer& server = servers_[index];
            server.Stage = TStage::Delivered;
            TBatchOutcome outcome = std::move(server.Outcome);
            server.Outcome = {};
            ++delivered_;
            done_(index, std::move(outcome));
        }
        finished_.clear();
    }

    // Until a datagram comes or the next thing is due: a deadline, a place in the window, a
    // send buffer with room again, or a finished look-up.
    void Wait() {
        const auto now = TQueryClock::now();
        if (!sendQueue_.empty() && inFlight_ < window_ && !sendBlocked_) {
            return;  // more to send at once
        }
        auto until = TQueryClock::time_point::max();
        if (!deadlines_.empty()) {
            until = std::min(until, deadlines_.front().At);
        }
        if (!sendQueue_.empty() && !flights_.empty()) {
            until = std::min(until, flights_.front().At);
        }
        if (sendBlocked_) {
            until = std::min(until, now + 1ms);
        }
        if (resolver_) {
            until = std::min(until, now + std::chrono::milliseconds(kLookupPollMs));
        }
        if (until == TQueryClock::time_point::max()) {
            // Nothing is due and nothing runs: no outcome can come any more. Never reached while
            // every question holds a deadline; this keeps a fault from hanging the program.
            FailTheRest();
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
        SocketApi::WaitReadable(socket_.Get(), ms);
    }

    void FailTheRest() {
        for (std::uint32_t index = 0; index < servers_.size(); ++index) {
            TServer& server = servers_[index];
            if (server.Stage != TStage::Delivered && server.Stage != TStage::Finished) {
                server.Session.reset();
                server.Outcome.Info = TQueryResult::Failed(TQueryFailure::Timeout);
                MarkFinished(index);
            }
        }
    }

    const TBatchOptions& options_;
    const THostLookup& lookup_;
    const std::vector<TBatchTarget>& targets_;
    const TDone& done_;
    TUdpSocket rules_;  // the window's rules for host and port texts; it never opens a socket
    TSocketHandle socket_;
    std::size_t window_ = kMinWindow;
    std::vector<char> buffer_;
    std::vector<TServer> servers_;
    std::unordered_map<std::string, TPortReading> ports_;
    std::vector<std::vector<std::uint32_t>> waiting_;  // for each name: the targets it names
    std::unique_ptr<TResolver> resolver_;
    std::unordered_map<std::uint64_t, std::uint32_t> active_;  // address and port: who asks
    std::deque<std::uint32_t> sendQueue_;
    std::deque<TTimer> deadlines_;
    std::deque<TTimer> flights_;
    std::size_t inFlight_ = 0;
    bool sendBlocked_ = false;
    std::size_t delivered_ = 0;
    std::vector<std::uint32_t> finished_;  // finished since the last Deliver()
};

}  // namespace

TQueryBatch::TQueryBatch(TBatchOptions options)
    : options_(options), hostLookup_(&SocketApi::LookupHostName) {}

void TQueryBatch::SetHostLookup(THostLookup lookup) {
    hostLookup_ = std::move(lookup);
}

void TQueryBatch::Run(const std::vector<TBatchTarget>& targets,
                      const std::function<void(std::size_t index, TBatchOutcome&& outcome)>& done) {
    TBatchRun run(options_, hostLookup_, targets, done);
    run.Run();
}
