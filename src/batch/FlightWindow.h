// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "batch/TimerQueue.h"
#include "query/QuerySession.h"

// The requests in flight at once, paced to the receive queue the system granted, so that the
// replies to a window's requests fit in it. A request holds its place until its reply came, or
// for kFlight: replies slower than that come back as spread out as their requests went, and the
// loop reads them as they come; a silent server must not hold its place for its whole time-out.
// A server's record keeps whether it holds a place (InFlight) and the serial of its last send
// (Sends), so that the end of an earlier send's flight leaves a re-send's place alone.
class TFlightWindow {
public:
    static constexpr std::chrono::milliseconds kFlight{10};
    // What one queued reply takes of the receive queue with the system's own bookkeeping (Linux
    // charges the whole kernel buffer: about 1 KiB for a reply of 200 bytes). Fragments of split
    // answers are larger, so the figure is generous.
    static constexpr int kBytesPerQueuedReply = 2048;
    static constexpr std::size_t kMinWindow = 32;
    static constexpr std::size_t kMaxWindow = 4096;

    // For a receive queue of `granted` bytes (0 when unknown).
    explicit TFlightWindow(int granted);

    std::size_t Size() const { return window_; }
    bool HasRoom() const { return inFlight_ < window_; }
    // When the earliest flight ends (max() when none is in flight).
    TQueryClock::time_point NextEnd() const {
        return flights_.empty() ? TQueryClock::time_point::max() : flights_.front().At;
    }

    // A request of `server` (whose record is `record`) left at `at`.
    template <typename TRecord>
    void Launch(std::uint32_t server, TRecord& record, TQueryClock::time_point at) {
        if (!record.InFlight) {
            record.InFlight = true;
            ++inFlight_;
        }
        flights_.push_back({at + kFlight, server, ++record.Sends});
    }
    // Its reply came, or its question ended.
    template <typename TRecord>
    void Land(TRecord& record) {
        if (record.InFlight) {
            record.InFlight = false;
            --inFlight_;
        }
    }
    // The flights that ended by `now` land, each unless a later send of its server took over.
    template <typename TRecords>
    void Expire(TQueryClock::time_point now, TRecords& records) {
        while (!flights_.empty() && flights_.front().At <= now) {
            const TBatchTimer flight = flights_.front();
            flights_.pop_front();
            if (records[flight.Server].Sends == flight.Serial) {
                Land(records[flight.Server]);
            }
        }
    }

private:
    std::size_t window_;
    std::size_t inFlight_ = 0;
    std::deque<TBatchTimer> flights_;  // all "send + kFlight", so first-in is first-due
};
