// SPDX-License-Identifier: MIT
// Fuzzes the one reader of host and port texts (a line of the command line's list, an exporter
// target, the plugin's host): the split at the port's colon, the host's reading as an address or
// a name, and the port, under every program's rules. What the reader makes of a text, the
// formatters write back, and the reader must read that again as the same address and port.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzText.h"
#include "address/AddressText.h"
#include "address/HostPort.h"
#include "address/NetAddress.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

void CheckRoundTrip(const TIpAddress& address, std::uint16_t port, const TTargetRules& rules) {
    const TTargetReading reread = ReadTarget(FormatSocketAddr({address, port}), rules);
    Require(reread.Ok());
    Require(reread.Host.Address == address);
    Require(reread.Port == port);
    Require(ReadHostText(FormatHost(address)).Address == address);
}

void CheckReading(std::string_view text, const TTargetRules& rules) {
    const TTargetReading reading = ReadTarget(text, rules);
    const THost& host = reading.Host;
    const bool isAddress = host.Kind == THostKind::IPv4 || host.Kind == THostKind::IPv6;
    Require(host.Address.has_value() == isAddress);
    if (reading.Ok()) {
        // What goes to a resolver is a name a DNS name can be: no blanks, no control bytes.
        Require(host.Kind != THostKind::Empty);
        if (host.Kind == THostKind::Name) {
            Require(host.Name.size() <= 253 &&
                    host.Name.find_first_of(kBlanks) == std::string::npos &&
                    CouldBeDnsName(host.Name));
        }
    }
    if (reading.Ok() && host.Address && host.Address->IsQueryable() && reading.Port != 0) {
        CheckRoundTrip(*host.Address, reading.Port, rules);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = FuzzText(data, size);
    CheckReading(text, CommandLineRules());
    CheckReading(text, MonitoringRules());

    // The address box's own split: the blanks around the text go; the rest is the host, or the
    // host, a colon and the port.
    const TBoxAddress parts = SplitAddressBox(text);
    const std::size_t first = text.find_first_not_of(kBlanks);
    const std::string_view kept =
        first == std::string_view::npos
            ? std::string_view{}
            : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (parts.Port) {
        Require(!parts.Host.empty() && !parts.Port->empty());
    } else {
        Require(parts.Host == kept);
    }
    return 0;
}
