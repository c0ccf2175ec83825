// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "query/QueryTrace.h"

// A server's trace log as text, one line an event, in a fixed vocabulary that every program
// writes the same whatever its language, as it writes JSON keys and error codes:
//
//   SECONDS QUESTION EVENT [key=value ...]
//
// SECONDS since the log's first event; QUESTION is info, players or rules; EVENT is send or
// resend (port, bytes), a datagram by its kind: challenge, info, players, rules, reply (another
// type, type=0xNN), fragment or junk (port, bytes, and late, other_port, repeat or foreign when it
// did not count), or the end: answered (bytes, sends, ping in seconds or unknown) or failed
// (code, the error code of the outputs). The local ports are the numbers the system gave.
std::string TraceText(const TTraceLog& log, std::string_view linePrefix = {});
