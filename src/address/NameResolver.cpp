// SPDX-License-Identifier: MIT
#include "address/NameResolver.h"

#include <algorithm>

// Turns a resolver's outcome into the single address a query uses, and wraps a plain look-up as a
// resolver whose outcome holds at most one address.
std::optional<TIpAddress> FirstAddress(const TResolveOutcome& outcome) {
    if (outcome.Status != TResolveStatus::Found || outcome.Addresses.empty()) {
        return std::nullopt;
    }
    const auto v4 = std::find_if(outcome.Addresses.begin(), outcome.Addresses.end(),
                                 [](const TIpAddress& address) { return address.IsIPv4(); });
    return v4 != outcome.Addresses.end() ? *v4 : outcome.Addresses.front();
}

TNameResolver ResolverOf(THostLookup lookup) {
    return [lookup = std::move(lookup)](const std::string& name,
                                        std::chrono::steady_clock::time_point) {
        TResolveOutcome outcome;
        // An empty lookup counts as one that found nothing: the outcome keeps its defaults,
        // NotFound and no addresses. TimedOut is never set here.
        if (const std::optional<TIpAddress> found = lookup ? lookup(name) : std::nullopt) {
            outcome.Status = TResolveStatus::Found;
            outcome.Addresses.push_back(*found);
        }
        return outcome;
    };
}
