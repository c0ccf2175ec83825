// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Why a host and port text names no server, as the one reader (HostPort.h) finds it: typed, so
// that each program words it its own way (the command line's codes, the exporter's 400, the
// plugin's UNKNOWN, the window's boxes).
enum class TAddressFault : std::uint8_t {
    None,
    NoHost,         // nothing before the port, or nothing at all
    Unclosed,       // "[" without its "]"
    AfterBracket,   // something other than ":PORT" after "]"
    NotIPv6,        // brackets, or two colons or more, around no IPv6 address
    BracketedIPv4,  // an IPv4 address in brackets ("[127.0.0.1]"), which only IPv6 wears
    OutOfRange,     // a.b.c.d with a part past 255, or an IPv6 group past ffff
    TwoAddresses,   // two servers on one line, split by blanks ("127.0.0.1:1 127.0.0.2:1")
    BadAddress,     // led by a digit and no address, a NUL, or what no host name holds ("foo bar")
    BadName,        // a name the DNS cannot hold as written (Cyrillic, 100 KB of letters)
    NoPort,         // a colon and nothing after it
    BadPort,        // neither a number nor a service name
    PortRange,      // a number outside the ports the program takes
};

// Why TUdpSocket::Open() (and a batch's server) has no address to send to, once the host text
// was read and any name looked up.
enum class TAddressError {
    None,
    HostNotFound,  // a host name that did not resolve
    NotQueryable,  // no address a datagram can go to: empty, 0.0.0.0, broadcast, a bad number
                   // form, port 0
};
