// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuerySession.h"
#include "UdpSocket.h"

// Many servers asked at once from one socket, each with its own deadline: the command line's
// engine. Every server's questions run through a TQuerySession, so challenges, split answers and
// failure causes are read exactly as for the window's single query.

struct TBatchTarget {
    std::string HostText;  // as given: a host name or an IPv4 text (the address box's rules)
    std::string PortText;  // as given (the port box's rules)
};

struct TBatchOutcome {
    // The port text was neither a service name nor an integer in 0..65535: the message of the
    // error the window would show (EConvertError / EPortRangeError), and nothing was sent.
    std::optional<std::string> InputError;
    // Where the queries went, "a.b.c.d:port"; empty when the host gave no address.
    std::string AddressText;
    std::optional<TQueryResult> Info;  // absent only with InputError
    // When asked for, and only once the information answered: decoding players needs its
    // application id. Asked one after the other, each its own TQuerySession.
    std::optional<TQueryResult> Players;
    std::optional<TQueryResult> Rules;
};

struct TBatchOptions {
    TQueryOptions Query;  // time and retries, for each question
    bool Players = false;
    bool Rules = false;
};

class TQueryBatch {
public:
    explicit TQueryBatch(TBatchOptions options);

    // Host names are looked up through this (several at once, off the sending thread), so a slow
    // resolver delays only the servers it names; it is called from several threads at once. Each
    // distinct name is looked up once. Tests replace it so that they never ask DNS.
    void SetHostLookup(THostLookup lookup);

    // Asks every target and calls `done(index, outcome)` once per target, as soon as that target
    // is finished (so in any order: a caller that prints in the order given keeps what came early).
    // A reply counts only when it comes from the address and port its server was asked at.
    // Targets that name the same address and port are asked once and each gets a copy of the
    // outcome. Throws std::runtime_error only when no socket can be made; nothing is sent then.
    void Run(const std::vector<TBatchTarget>& targets,
             const std::function<void(std::size_t index, TBatchOutcome&& outcome)>& done);

private:
    TBatchOptions options_;
    THostLookup hostLookup_;
};
