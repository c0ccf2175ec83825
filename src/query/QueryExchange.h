// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "query/QuerySession.h"
#include "query/UdpSocket.h"

// One query of one server over the window's socket: points it at the host and port texts (8-bit
// text), sends the request of `kind`, answers up to kMaxChallenges challenges, joins a split
// answer, and returns the answer or why there was none. The query ends at the answer, when the
// server's port is refused, or when the time (and any retries) ran out. An unanswered query leaves
// the socket closed. Throws what the socket's Open() throws for a bad port text; nothing is sent
// then.
TQueryResult ExchangeQuery(TUdpSocket& socket, const std::string& hostText,
                           const std::string& portText, TQueryKind kind = TQueryKind::Info,
                           TQueryOptions options = {});
