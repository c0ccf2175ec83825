// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/HostPort.h"
#include "address/NetAddress.h"

// The exporter's targets: the text of `/probe?target=` and of each line of the targets file, and
// the networks a probe may ask.

// "HOST[:PORT]" by the one reader (ReadTarget): an address of either family (an IPv6 one with a
// port in brackets, "[::1]:27015"), or a host name that a DNS name can be. The port is plain
// decimal digits, 1 to 65535, and `defaultPort` (27015 unless a module says otherwise) when none
// is given.
inline constexpr std::uint16_t kProbeDefaultPort = 27015;
TTargetReading ReadProbeTarget(std::string_view text,
                               std::uint16_t defaultPort = kProbeDefaultPort);

// What is wrong with a target text that names no server (English, one line).
std::string TargetFaultText(std::string_view text, TAddressFault fault);

// An address as an --allow network's base is written: dotted decimal IPv4 (ParseDottedIPv4) or an
// IPv6 text, an IPv4-mapped IPv6 address read as the IPv4 address it maps (TIpAddress).
std::optional<TIpAddress> ParseNetAddress(std::string_view text);

// One --allow network, "ADDRESS/BITS" (a bare address is one host). An IPv4-mapped IPv6 network
// (::ffff:192.0.2.0/120) is the IPv4 network it maps; an IPv4 network never holds an IPv6
// address, nor an IPv6 network an IPv4 one.
struct TNetwork {
    TIpAddress Base;
    int Bits = 32;
};
std::optional<TNetwork> ParseNetwork(std::string_view text);

class TAllowList {
public:
    TAllowList() = default;
    explicit TAllowList(std::vector<TNetwork> networks) : networks_(std::move(networks)) {}
    bool Empty() const { return networks_.empty(); }
    bool Allows(const TIpAddress& address) const;

private:
    std::vector<TNetwork> networks_;
};
