// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Where a query goes: an IPv4 or IPv6 address and a port, and the one set of rules by which a
// host text (the address box, a line of the command line's list) becomes one. Pure: no look-ups
// here, the name service comes in through THostLookup.

enum class TAddressFamily : std::uint8_t { IPv4, IPv6 };

class TIpAddress {
public:
    TIpAddress() = default;
    // An IPv4 address in host byte order. Implicit, so that an IPv4 number reads as an address
    // wherever one is wanted (a look-up's answer, a test's loopback).
    TIpAddress(std::uint32_t ipv4);  // NOLINT(google-explicit-constructor)
    // Sixteen bytes in network order. An IPv4-mapped one (::ffff:a.b.c.d) is that IPv4 address.
    static TIpAddress FromIPv6(const std::array<std::uint8_t, 16>& bytes);

    TAddressFamily Family() const { return family_; }
    bool IsIPv4() const { return family_ == TAddressFamily::IPv4; }
    // Only for IPv4: the address in host byte order.
    std::uint32_t IPv4() const;
    // Network order: four bytes for IPv4, sixteen for IPv6 (the rest zero).
    const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
    // 0.0.0.0 and :: reach this machine itself, the IPv4 broadcast reaches everyone: none of them
    // is a server.
    bool IsQueryable() const;

    bool operator==(const TIpAddress&) const = default;

private:
    TAddressFamily family_ = TAddressFamily::IPv4;
    std::array<std::uint8_t, 16> bytes_{};
};

struct TSocketAddr {
    TIpAddress Host;
    std::uint16_t Port = 0;
    bool operator==(const TSocketAddr&) const = default;
};

struct TSocketAddrHash {
    std::size_t operator()(const TSocketAddr& address) const;
};

// "192.0.2.1", or an IPv6 address in its shortest form (RFC 5952): "2001:db8::1", "::1".
std::string FormatHost(const TIpAddress& address);
// "192.0.2.1:27015", "[2001:db8::1]:27015".
std::string FormatSocketAddr(const TSocketAddr& address);

// An IPv6 address in the text forms of RFC 4291 (groups of hex digits, one "::", a dotted IPv4
// address at the end), without brackets and without a zone. Nothing may precede or follow.
std::optional<TIpAddress> ParseIPv6Text(std::string_view text);

// What a host text is. Only a Name goes to the name service.
enum class THostKind {
    Empty,       // stands for 0.0.0.0: not a server
    IPv4,        // a number form of ParseIPv4Text
    IPv6,        // "[v6]", or a text with a colon: an IPv6 address
    BadAddress,  // led by a digit, or with a colon or brackets, and no address; or a NUL in it
    Name,        // anything else
    BadName,     // a Name the DNS cannot hold as written (ReadHost only; to ReadHostText a Name)
};

struct THostReading {
    THostKind Kind = THostKind::Empty;
    std::optional<TIpAddress> Address;  // for IPv4 and IPv6
};

THostReading ReadHostText(std::string_view host);

// Whether a Name can be a name the DNS has: letters, digits, '-' and '_' in labels of 1 to 63
// bytes, 253 in all, the root's trailing dot allowed. The window hands any Name to the resolver,
// as it always has; every other program asks it only for these (ReadHost), since it would refuse
// the rest (Cyrillic, blanks, a pasted page) only after a round trip to the name server.
bool CouldBeDnsName(std::string_view name);

// Turns a host name into one address: its first IPv4 address, else its first IPv6 one.
// Replaceable so that tests never ask DNS.
using THostLookup = std::function<std::optional<TIpAddress>(const std::string& name)>;
