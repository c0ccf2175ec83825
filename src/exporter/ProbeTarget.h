// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The exporter's targets: the text of `/probe?target=` and of each line of the targets file, and
// the address a probe may ask.

// "HOST[:PORT]": an IPv4 address, a bracketed IPv6 address ("[::1]:27015"), or a host name of
// letters, digits, hyphens and underscores in dot-separated labels (at most 253 bytes). The port
// is plain decimal digits, 1 to 65535, and 27015 when none is given.
struct TProbeTarget {
    std::string Host;  // without the brackets of an IPv6 address
    std::uint16_t Port = 27015;
    bool IsIPv6 = false;
};

// The target, or none with `error` saying what is wrong with the text (English, one line).
std::optional<TProbeTarget> ParseProbeTarget(std::string_view text, std::string* error = nullptr);

// An address of either family. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is held as the IPv4
// address it maps, so that every rule sees one form of it.
struct TNetAddress {
    bool IsIPv4 = true;
    std::array<std::uint8_t, 16> Bytes{};  // IPv4: the first four, in network order

    static TNetAddress FromIPv4(std::uint32_t hostOrder);
    std::optional<std::uint32_t> IPv4() const;  // host order
};
std::optional<TNetAddress> ParseNetAddress(std::string_view text);

// One --allow network, "ADDRESS/BITS" (a bare address is one host). An IPv4-mapped IPv6 network
// (::ffff:10.0.0.0/104) is the IPv4 network it maps; an IPv4 network never holds an IPv6
// address, nor an IPv6 network an IPv4 one.
struct TNetwork {
    TNetAddress Base;
    int Bits = 32;
};
std::optional<TNetwork> ParseNetwork(std::string_view text);

class TAllowList {
public:
    TAllowList() = default;
    explicit TAllowList(std::vector<TNetwork> networks) : networks_(std::move(networks)) {}
    bool Empty() const { return networks_.empty(); }
    bool Allows(const TNetAddress& address) const;

private:
    std::vector<TNetwork> networks_;
};
