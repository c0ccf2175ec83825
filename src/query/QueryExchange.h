#pragma once

#include <string>
#include <string_view>

#include "UdpSocket.h"

// The A2S_INFO request of Valve's server query protocol, exactly as published (25 bytes):
//   FF FF FF FF  'T'  "Source Engine Query"  00
inline constexpr std::string_view kInfoRequest{"\xFF\xFF\xFF\xFFTSource Engine Query\0", 25};

inline constexpr int kQueryTimeoutMs = 1000;
inline constexpr int kMaxChallenges = 3;

// What one received datagram means to the exchange.
enum class TDatagramKind {
    Ignored,    // not a single-datagram reply: too short, split (FE FF FF FF), a request, garbage
    Challenge,  // FF FF FF FF 'A' + 4 challenge bytes: ask again with them appended
    Reply,      // any other FF FF FF FF reply: the server's answer
};

struct TDatagram {
    TDatagramKind Kind = TDatagramKind::Ignored;
    std::string_view Challenge;  // the 4 bytes, for a challenge
};

TDatagram ClassifyDatagram(std::string_view datagram);

// One query of one server: points the socket at the host and port texts (8-bit text), sends the
// request, answers up to three challenges and returns the first reply datagram. The query ends at
// that reply, when the server's port is refused, or kQueryTimeoutMs after the request was sent.
// Empty means unanswered, and the socket is then closed. Throws what the socket's Open() throws
// for a bad port text; nothing is sent then.
std::string ExchangeQuery(TUdpSocket& socket, const std::string& hostText,
                          const std::string& portText);
