// SPDX-License-Identifier: MIT
#include "ProbeTarget.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "AddressText.h"
#include "NetAddress.h"

namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

bool Fail(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
    return false;
}

// Only dotted decimal here: "010.1" would be octal to the address box's rules, and a network's
// base must mean to the operator what it means to us.
std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    const std::string copy(text);
    if (text.size() > INET_ADDRSTRLEN || ::inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

std::optional<TProbeTarget> ParseProbeTarget(std::string_view text, std::string* error) {
    TProbeTarget target;
    std::string_view host = text;
    std::optional<std::string_view> port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            Fail(error, "an IPv6 address needs its closing ']'");
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                Fail(error, "only ':PORT' may follow ']'");
                return std::nullopt;
            }
            port = rest.substr(1);
        }
        if (!ParseIPv6Text(host)) {
            Fail(error, "not an IPv6 address between the brackets");
            return std::nullopt;
        }
        target.IsIPv6 = true;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon != std::string_view::npos && text.find(':') != colon) {
            // Two colons or more, no brackets: an IPv6 address alone, at the default port.
            if (!ParseIPv6Text(text)) {
                Fail(error,
                     "not an IPv6 address (one with a port goes in brackets: [ADDRESS]:PORT)");
                return std::nullopt;
            }
            target.Host = std::string(text);
            target.IsIPv6 = true;
            return target;
        }
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        if (!ParseIPv4Text(host) && !CouldBeDnsName(host)) {
            Fail(error, "no IPv4 address or host name");
            return std::nullopt;
        }
    }
    if (port) {
        const std::optional<std::uint16_t> number = ParsePort(*port);
        if (!number) {
            Fail(error, "the port is not a number from 1 to 65535");
            return std::nullopt;
        }
        target.Port = *number;
    }
    target.Host = std::string(host);
    return target;
}

std::optional<TIpAddress> ParseNetAddress(std::string_view text) {
    if (const std::optional<std::uint32_t> v4 = ParseDottedIPv4(text)) {
        return TIpAddress(*v4);
    }
    return ParseIPv6Text(text);
}

std::optional<TNetwork> ParseNetwork(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string_view base = text.substr(0, slash);
    TNetwork network;
    const std::optional<TIpAddress> address = ParseNetAddress(base);
    if (!address) {
        return std::nullopt;
    }
    network.Base = *address;
    // A mapped IPv6 network counts its bits over the whole 128; its IPv4 form over 32.
    const bool mapped = address->IsIPv4() && base.find(':') != std::string_view::npos;
    const int width = address->IsIPv4() ? 32 : 128;
    network.Bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        int value = -1;
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), value);
        if (bits.empty() || bits.size() > 3 || ec != std::errc() ||
            end != bits.data() + bits.size() || bits.front() == '+') {
            return std::nullopt;
        }
        if (mapped) {
            value -= 96;
        }
        if (value < 0 || value > width) {
            return std::nullopt;
        }
        network.Bits = value;
    }
    // The base must be the network's first address: "192.0.2.1/24" is a typing error more often
    // than a wish for 192.0.2.0/24.
    for (int bit = network.Bits; bit < width; ++bit) {
        if (network.Base.Bytes()[static_cast<std::size_t>(bit / 8)] & (0x80 >> (bit % 8))) {
            return std::nullopt;
        }
    }
    return network;
}

bool TAllowList::Allows(const TIpAddress& address) const {
    return std::any_of(networks_.begin(), networks_.end(), [&](const TNetwork& network) {
        if (network.Base.Family() != address.Family()) {
            return false;
        }
        for (int bit = 0; bit < network.Bits; ++bit) {
            const auto byte = static_cast<std::size_t>(bit / 8);
            const int mask = 0x80 >> (bit % 8);
            if ((network.Base.Bytes()[byte] & mask) != (address.Bytes()[byte] & mask)) {
                return false;
            }
        }
        return true;
    });
}
