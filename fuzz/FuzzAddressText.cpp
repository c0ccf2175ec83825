// SPDX-License-Identifier: MIT
// Fuzzes the reader of host and port texts (the address box, a line of the command line's list):
// the split at the port's colon, the host's reading as an address or a name, and the port's
// number. What the reader makes of a text, the formatters write back, and the reader must read
// that again as the same address and port.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AddressText.h"
#include "FuzzText.h"
#include "NetAddress.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

void CheckRoundTrip(const TIpAddress& address, std::uint16_t port) {
    const THostPortText written = SplitAddressText(FormatSocketAddr({address, port}));
    Require(written.Port == std::to_string(port));
    const THostReading reread = ReadHostText(written.Host);
    Require(reread.Address == address);
    Require(ReadHostText(FormatHost(address)).Address == address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = FuzzText(data, size);
    const THostPortText parts = SplitAddressText(text);

    // The blanks around the text go; the rest is the host, or the host, a colon and the port.
    const std::size_t first = text.find_first_not_of(kBlanks);
    const std::string_view kept =
        first == std::string_view::npos
            ? std::string_view{}
            : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (parts.Port) {
        Require(!parts.Host.empty() && !parts.Port->empty());
        Require(parts.Host + ":" + *parts.Port == kept);
    } else {
        Require(parts.Host == kept);
    }

    const THostReading reading = ReadHostText(parts.Host);
    const bool isAddress = reading.Kind == THostKind::IPv4 || reading.Kind == THostKind::IPv6;
    Require(reading.Address.has_value() == isAddress);
    Require((reading.Kind == THostKind::Empty) == parts.Host.empty());
    if (reading.Kind == THostKind::Name && CouldBeDnsName(parts.Host)) {
        Require(parts.Host.size() <= 253 && parts.Host.find_first_of(kBlanks) == std::string::npos);
    }

    std::optional<std::int32_t> port;
    if (parts.Port) {
        port = ParseIntegerText(*parts.Port);
        if (port) {
            Require(ParseIntegerText(std::to_string(*port)) == port);
        }
    }
    if (reading.Address && reading.Address->IsQueryable()) {
        // The port the text names, or the port box's default where it names none a socket has.
        const bool socketPort = port && *port >= 0 && *port <= 65535;
        CheckRoundTrip(*reading.Address, socketPort ? static_cast<std::uint16_t>(*port) : 27015);
    }
    return 0;
}
