// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "address/AddressErrors.h"
#include "address/NetAddress.h"

// The one reader of host and port texts, for every program: "HOST", "HOST:PORT", "[V6]",
// "[V6]:PORT", and a bare IPv6 address (two colons or more, no brackets), which names no port.
// A text is read once, at the edge; what travels inward is a THost and a port number.

// The text without the blanks (spaces, tabs, line ends) around it, as a paste brings them.
std::string_view TrimBlanks(std::string_view text);

// Where the text splits, before anything is read.
struct THostPortSplit {
    std::string_view Written;              // the host as written, brackets and all
    std::string_view Host;                 // the host without its brackets
    std::optional<std::string_view> Port;  // after the colon, when there is one
    bool Bracketed = false;
    TAddressFault Fault = TAddressFault::None;  // Unclosed or AfterBracket
};
THostPortSplit SplitHostPort(std::string_view text);

// A host as a text names it: an address, or a name for the resolver. Names are told apart as
// the DNS tells them (Key()): in any case, with or without the root's trailing dot.
struct THost {
    THostKind Kind = THostKind::Empty;
    std::optional<TIpAddress> Address;  // IPv4 and IPv6
    std::string Name;                   // Name and BadName: as written

    static THost Of(const TIpAddress& address);
    // What the host means, for telling targets apart: the address's text or the name's.
    std::string Key() const;
    bool operator==(const THost&) const = default;
};

// ReadHostText's reading, for every program but the windows: a Name with what no host name holds
// (blanks, control characters, ASCII punctuation: "foo bar") is a BadAddress, one the DNS cannot
// hold as written (Cyrillic, over-long, an empty label) a BadName; neither goes to a resolver.
// A name may start with a digit ("3com.example"), where the windows see a bad number form.
THost ReadHost(std::string_view text);

// Service names (the system's services file) for the port texts that take them.
using TServiceLookup = std::function<std::optional<std::uint16_t>(const std::string& name)>;

// How a program takes a port text.
enum class TPortForm : std::uint8_t {
    // The port box's: a service name, else an integer text (ParseIntegerText) in 0..65535.
    Box,
    // Decimal digits only, 1 to 65535 (the exporter's targets, the plugin).
    Decimal,
};

struct TPortReading {
    std::uint16_t Port = 0;
    TAddressFault Fault = TAddressFault::None;  // BadPort or PortRange
};
TPortReading ReadPort(std::string_view text, TPortForm form, const TServiceLookup& services = {});

struct TTargetRules {
    std::uint16_t DefaultPort = 27015;  // when the text names none
    TPortForm Port = TPortForm::Box;
    TServiceLookup Services;  // for TPortForm::Box
    // Blanks around the text (a paste, a list line) are dropped first.
    bool TrimBlanks = true;
    // The whole text is the host, and the port is DefaultPort: "HOST:PORT" is then no address.
    bool HostOnly = false;
};

// Each program's rules, so that one table of cases runs against them all
// (tests/address/AddressReaderTest.cpp). The command line's: the port box's ports, blanks dropped.
TTargetRules CommandLineRules(TServiceLookup services = {});
// The exporter's targets: decimal ports only, the text as given.
TTargetRules MonitoringRules();
// The plugin's -H: the exporter's decimal ports, the blanks around it dropped; a text without a
// port is at -p's port.
TTargetRules PluginRules(std::uint16_t port);

// The address box's own rule (both windows): the blanks around the text dropped, a port only
// where both sides of the colon hold something ("[v6]:port" after its bracket); anything else is
// all host, for the socket to read by ReadHostText.
struct TBoxAddress {
    std::string Host;
    std::optional<std::string> Port;
};
TBoxAddress SplitAddressBox(std::string_view text);

// A server as a text names it. Fault says what is wrong when it names none; the parts read before
// the fault are kept (a bad port's host, for one).
struct TTargetReading {
    THost Host;
    std::uint16_t Port = 0;
    TAddressFault Fault = TAddressFault::None;
    // The port as written, for a message about it: a view into the text that was read, empty
    // when it names none.
    std::string_view PortText;
    bool Ok() const { return Fault == TAddressFault::None; }
    // Address and port, or name and port: what the target means.
    std::string Key() const;
};
TTargetReading ReadTarget(std::string_view text, const TTargetRules& rules = {});
// ReadTarget's two ways, apart so that a test can hold them to one result for every text: the
// quick way for "a.b.c.d:port" with a port of 1 to 65535 in digits, not led by 0, as nearly every
// line of a long list is (none for any other text, or under HostOnly; no allocation), and the
// general way for any text.
std::optional<TTargetReading> ReadPlainTarget(std::string_view text, const TTargetRules& rules);
TTargetReading ReadAnyTarget(std::string_view text, const TTargetRules& rules);
// The same for a host and a port given apart (two boxes, two options); no port: the default.
TTargetReading ReadHostAndPort(std::string_view host, std::optional<std::string_view> port,
                               const TTargetRules& rules = {});

// "HOST:PORT" for a host text as given (a name, an address, "[v6]" or a bare "v6"): an IPv6
// address in brackets, whichever way it came.
std::string HostPortText(std::string_view host, std::uint16_t port);

// What a program listens on: a literal address (an IPv6 one in brackets) and a decimal port,
// 0 to 65535 (0: one the system picks). No names, no default port.
std::optional<TSocketAddr> ReadListenAddress(std::string_view text);
