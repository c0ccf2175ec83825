// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "address/AddressErrors.h"
#include "address/HostPort.h"
#include "address/NameResolver.h"
#include "batch/TimerQueue.h"
#include "query/QuerySession.h"

// What a server's host name gave.
struct TResolved {
    std::optional<TIpAddress> Address;
    TAddressError Why = TAddressError::None;
};

// How one name's look-up ended, for the servers that name it: answered (Resolved), or still
// running at its bound (PastBound), which ends those servers.
struct TLookupEnd {
    std::span<const std::uint32_t> Servers;
    TResolved Resolved;
    TQueryClock::time_point StartedAt;  // each server's bound runs from here
    bool PastBound = false;
};

// The host names of a batch, each looked up once (however its servers write it) on a few threads
// of their own, each by its bound from the moment its look-up starts, so that a slow resolver
// holds only the servers it names, and no longer than their bound. The batch's loop collects
// what ended between its waits. The system's look-up (the Windows programs') cannot be called
// off, so the threads share their state with the batch rather than belong to it: a batch whose
// bound ran out returns at once, and a look-up still running ends on its own later, unread.
class TLookupThreads {
public:
    static constexpr std::size_t kThreads = 4;

    TLookupThreads() = default;
    ~TLookupThreads();
    TLookupThreads(const TLookupThreads&) = delete;
    TLookupThreads& operator=(const TLookupThreads&) = delete;

    // Before Start(): server `server` names `host` (a THostKind::Name).
    void Add(const THost& host, std::uint32_t server);
    bool Empty() const { return waiting_.empty(); }
    // Starts the look-ups, each bounded by `bound` through `resolver` (called from several
    // threads at once; one that throws finds nothing). Throws std::runtime_error when no thread
    // can be started.
    void Start(const TNameResolver& resolver, std::chrono::milliseconds bound);
    // Whether some look-up has neither answered nor passed its bound.
    bool Running() const { return namesLeft_ > 0; }

    // Each look-up that answered since the last call, then each past its bound by now, once each.
    using TOnEnd = std::function<void(const TLookupEnd& end)>;
    void Collect(const TOnEnd& onEnd);

private:
    struct TShared;
    struct TAnswer {
        std::size_t Name = 0;
        TResolved Resolved;
        bool TimedOut = false;  // the resolver gave up at the bound: the bound ends it
    };
    using TLookup = std::function<TResolveOutcome(const std::string& name)>;
    static void Work(TShared& shared, const TLookup& lookup);
    // False when the name's look-up ended already (answered, or past its bound).
    bool End(std::size_t name);
    void Release(std::size_t name);

    std::chrono::milliseconds bound_{};
    std::unordered_map<std::string, std::size_t> nameIndex_;  // until Start()
    std::vector<std::string> names_;                          // until Start()
    std::vector<std::vector<std::uint32_t>> waiting_;         // for each name: the servers it names
    std::shared_ptr<TShared> shared_;
    std::size_t namesLeft_ = 0;
    std::vector<bool> nameDone_;
    std::vector<TQueryClock::time_point> startedAt_;
    // Each running look-up's bound (Server holds the name's index).
    std::priority_queue<TBatchTimer, std::vector<TBatchTimer>, std::greater<>> bounds_;
    // What the threads handed over, taken under their lock.
    std::vector<std::pair<std::size_t, TQueryClock::time_point>> started_;
    std::vector<TAnswer> answered_;
};
