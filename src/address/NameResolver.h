// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "address/NetAddress.h"

// How every program looks a host name up: by a deadline, with the addresses of both families.
// On Linux the programs give the c-ares resolver (AsyncResolver.h), which stops at the deadline
// and leaves nothing running; the Windows programs, which have no c-ares, give the system's
// look-up (ResolverOf), which the caller stops waiting for at the deadline. Tests give one that
// asks no DNS.

enum class TResolveStatus { Found, NotFound, TimedOut };

struct TResolveOutcome {
    TResolveStatus Status = TResolveStatus::NotFound;
    std::vector<TIpAddress> Addresses;  // both families, in the resolver's order; set when Found
};

using TNameResolver = std::function<TResolveOutcome(
    const std::string& name, std::chrono::steady_clock::time_point deadline)>;

// The address a query goes to: the first IPv4 address, else the first IPv6 one.
std::optional<TIpAddress> FirstAddress(const TResolveOutcome& outcome);

// A look-up that answers at once (the system's, a test's table) as a resolver: it does not see
// the deadline, so the caller must not wait on it past its own.
TNameResolver ResolverOf(THostLookup lookup);
