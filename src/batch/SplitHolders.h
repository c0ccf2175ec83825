// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "query/QuerySession.h"
#include "query/SplitAssembler.h"

// The batch's one bound for unfinished split answers, beside each answer's own: the sessions
// count what they hold in Budget, and the servers that hold some are kept here. Over the bound,
// the server holding the most loses its oldest answer, until the sum is within it again: a flood
// of fragments from a few ports so costs those ports their answers, never another server's.
class TSplitHolders {
public:
    explicit TSplitHolders(std::size_t bound) : bound_(bound) {}

    TSplitBudget* Budget() { return &budget_; }
    bool Over() const { return budget_.Held > bound_; }

    // Server `server` holds part of an answer; sheds what is over the bound. `sessionOf(server)`
    // is the session asking for a server kept here, or null when it no longer asks.
    using TSessionOf = std::function<TQuerySession*(std::uint32_t server)>;
    void Hold(std::uint32_t server, const TSessionOf& sessionOf) {
        holders_.insert(server);
        if (Over()) {
            Shed(sessionOf);
        }
    }

private:
    void Shed(const TSessionOf& sessionOf);

    std::size_t bound_;
    TSplitBudget budget_;
    std::unordered_set<std::uint32_t> holders_;
};
