// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "address/NameResolver.h"

// A host name's addresses, looked up with c-ares on the caller's own thread and within the
// caller's deadline: no thread is left behind when the deadline passes, and the look-up's sockets
// are closed by then. Each call has a channel of its own, so any number of threads may look up at
// once.

struct TResolverOptions {
    // "ADDRESS:PORT,..." of the name servers to ask instead of the system's (a test's own
    // server on loopback); empty: the system's configuration.
    std::string Servers;
    // Only DNS, not the hosts file (a test that must not depend on the machine's files).
    bool DnsOnly = false;
};

class TAsyncResolver {
public:
    explicit TAsyncResolver(TResolverOptions options = {});

    TResolveOutcome Resolve(const std::string& name,
                            std::chrono::steady_clock::time_point deadline) const;

    // This resolver as the seam's function (it must outlive the function).
    TNameResolver AsFunction() const;

private:
    TResolverOptions options_;
};
