// SPDX-License-Identifier: MIT
#include "exporter/ProbeTarget.h"

#include <algorithm>

#include "address/AddressText.h"
#include "options/NumberText.h"
#include "report/OutcomeError.h"

// Reads the texts of probe targets and of allowed networks, and tests addresses against those
// networks. A target goes through ReadTarget with the monitoring rules, and TargetFaultText words
// a fault for the user. ParseNetwork reads a network's base with ParseNetAddress and keeps Bits
// within the width of the base's family. TAllowList::Allows relies on that bound when it indexes
// the address bytes.
TTargetReading ReadProbeTarget(std::string_view text, std::uint16_t defaultPort) {
    TTargetRules rules = MonitoringRules();
    rules.DefaultPort = defaultPort;
    return ReadTarget(text, rules);
}

std::string TargetFaultText(std::string_view text, TAddressFault fault) {
    switch (fault) {
        case TAddressFault::Unclosed:
            return "an IPv6 address needs its closing ']'";
        case TAddressFault::AfterBracket:
            return "only ':PORT' may follow ']'";
        case TAddressFault::BracketedIPv4:
        case TAddressFault::OutOfRange:
        case TAddressFault::TwoAddresses:
            return std::string(AddressReasonEnglish(fault));
        case TAddressFault::NotIPv6:
            // The hint about brackets is given only to a text that does not begin with one.
            return text.starts_with('[')
                       ? "not an IPv6 address between the brackets"
                       : "not an IPv6 address (one with a port goes in brackets: [ADDRESS]:PORT)";
        case TAddressFault::NoPort:
        case TAddressFault::BadPort:
        case TAddressFault::PortRange:
            return "the port is not a number from 1 to 65535";
        // These share the general text after the switch. There is no default label, so a compiler
        // that checks switches can point out a fault added later.
        case TAddressFault::None:
        case TAddressFault::NoHost:
        case TAddressFault::BadAddress:
        case TAddressFault::BadName:
            break;
    }
    return "no IPv4 address or host name";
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
    // Without a slash the full width stays, which is a single host.
    network.Bits = width;
    if (slash != std::string_view::npos) {
        const std::optional<std::int64_t> bits = ReadWholeNumber(text.substr(slash + 1), 0, 128);
        if (!bits) {
            return std::nullopt;
        }
        int value = static_cast<int>(*bits);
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

// An empty list allows nothing here; Empty() lets a caller treat that case apart. A network of 0
// bits compares nothing and so allows every address of its own family.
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
