// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// A socket layer for the fuzzer: no operating system beneath it. Once the first datagram has been
// sent, the script's datagrams are there to be received, one per receive, in order; after the last
// one the socket reports a failure, so that a query ends at once instead of after its wait (its
// time-outs are fuzzed on the session, whose clock the fuzzer keeps).
namespace ScriptedSocketApi {

// An entry of exactly one of these bytes is not a datagram but what the receive reports instead.
inline constexpr char kRefusedEntry = '\x01';     // the peer's port is closed
inline constexpr char kFailedEntry = '\x02';      // any other error
inline constexpr char kWouldBlockEntry = '\x03';  // woken, but nothing queued after all
// Not received at all: the wait before it is cut short by a signal.
inline constexpr char kInterruptedEntry = '\x04';

void Reset(std::vector<std::string> script);
const std::vector<std::string>& Sent();
// Handles created and not yet closed.
int OpenHandles();

}  // namespace ScriptedSocketApi
