// SPDX-License-Identifier: MIT
#include "address/HostPort.h"

#include <algorithm>

#include "address/AddressText.h"

namespace {

// ASCII blanks only: a NUL or a Unicode space at either end stays in the text.
constexpr std::string_view kBlanks = " \t\r\n\v\f";

// True for an empty text too, so callers for which that matters test for it themselves.
bool DigitsOnly(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits (checked by the caller) as a number of 0 to 65535.
std::optional<std::uint16_t> DecimalPort(std::string_view digits) {
    // Five digits reach 99999 at most, so the sum cannot overflow. Leading zeros count: "00080" is
    // 80, "000080" is refused.
    if (digits.size() > 5) {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char c : digits) {
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(number);
}

// A name may start with a digit ("3com.com"); only its last label may not be all digits (RFC
// 3696, 2), which is what tells "192.0.2.456" from a name.
bool IsNameLedByDigit(std::string_view text) {
    std::string_view last = text;
    // The dot that closes a fully qualified name is dropped first, or the last label would be
    // empty and count as all digits.
    if (last.ends_with('.')) {
        last.remove_suffix(1);
    }
    last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
    return CouldBeDnsName(text) && !DigitsOnly(last);
}

// Blanks, control characters or ASCII punctuation other than '-', '_' and '.': no host name has
// them in any form, an international one included ("foo bar", "$(reboot)").
bool HasNoHostCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are let through here, so a Cyrillic name is left to the DNS check and
        // called a bad name, not a bad address.
        const bool ascii = byte < 0x80;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        return ascii && !allowed;
    });
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "a.b.c.d" of digits with a part past 255, or an IPv6 text of hex groups with one past ffff:
// an address written with a number too big, not a name.
bool HasPartPastItsRange(std::string_view text) {
    const bool v6 = text.find(':') != std::string_view::npos;
    const char separator = v6 ? ':' : '.';
    const std::size_t limit = v6 ? 0xFFFF : 255;
    std::size_t parts = 0;
    bool past = false;
    for (std::size_t start = 0; start <= text.size(); ++parts) {
        std::size_t end = text.find(separator, start);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view part = text.substr(start, end - start);
        std::size_t value = 0;
        for (const char c : part) {
            if (v6 ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) {
                return false;  // a dotted IPv4 tail or anything else: not this fault
            }
            const std::size_t digit = c <= '9' ? static_cast<std::size_t>(c - '0')
                                               : static_cast<std::size_t>((c | 0x20) - 'a' + 10);
            // Capped past the limit, so that a long run of digits cannot overflow.
            value = std::min(value * (v6 ? 16 : 10) + digit, limit + 1);
        }
        past = past || value > limit;
        start = end + 1;
    }
    return past && (v6 || parts == 4);
}

// Why a host that reads as neither address nor name is none, as precisely as the text shows.
TAddressFault BadHostFault(std::string_view host) {
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    const std::string_view inner = bracketed ? host.substr(1, host.size() - 2) : host;
    if (bracketed && ParseIPv4Text(inner)) {
        return TAddressFault::BracketedIPv4;
    }
    // A bare IPv6 text with a group past ffff is more likely a port without its brackets.
    const bool v6 = inner.find(':') != std::string_view::npos;
    if ((bracketed || !v6) && HasPartPastItsRange(inner)) {
        return TAddressFault::OutOfRange;
    }
    return host.starts_with('[') || host.find(':') != std::string_view::npos
               ? TAddressFault::NotIPv6
               : TAddressFault::BadAddress;
}

// A line that holds two servers or more, split by blanks, each of which would be read on its
// own: an address, or anything with a port. ("foo bar" is two names and no server: not this.)
bool HoldsTwoTargets(std::string_view text, const TTargetRules& rules) {
    std::size_t words = 0;
    for (std::size_t start = text.find_first_not_of(kBlanks); start != std::string_view::npos;
         ++words) {
        const std::size_t end = std::min(text.find_first_of(kBlanks, start), text.size());
        const TTargetReading word = ReadAnyTarget(text.substr(start, end - start), rules);
        if (!word.Ok() || (!word.Host.Address && word.PortText.empty())) {
            return false;
        }
        start = text.find_first_not_of(kBlanks, end);
    }
    return words >= 2;
}

// ASCII only and independent of the locale; the bytes of other letters stay as they are.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Cuts the text without judging host or port. The parts are views into the caller's text and must
// not outlive it. A port that is absent (no value) differs from one that is empty ("host:").
THostPortSplit SplitHostPort(std::string_view text) {
    THostPortSplit split;
    split.Written = text;
    split.Host = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            split.Fault = TAddressFault::Unclosed;
            return split;
        }
        split.Bracketed = true;
        // Written keeps the brackets and Host drops them: "[::1]:53" gives "[::1]", "::1" and port
        // "53".
        split.Written = text.substr(0, close + 1);
        split.Host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                split.Fault = TAddressFault::AfterBracket;
                return split;
            }
            split.Port = rest.substr(1);
        }
        return split;
    }
    // One colon splits host from port; two or more without brackets are an IPv6 address alone.
    const std::size_t colon = text.rfind(':');
    // The first and the last colon are the same one only when there is exactly one. "::1"
    // therefore stays whole as a host, and ":53" gives an empty host with port "53".
    if (colon != std::string_view::npos && text.find(':') == colon) {
        split.Written = split.Host = text.substr(0, colon);
        split.Port = text.substr(colon + 1);
    }
    return split;
}

THost THost::Of(const TIpAddress& address) {
    return {address.IsIPv4() ? THostKind::IPv4 : THostKind::IPv6, address, {}};
}

// Gives spellings of one host the same text: "Example.COM." and "example.com" are equal here, as
// are two forms of one address.
std::string THost::Key() const {
    if (Address) {
        return FormatHost(*Address);
    }
    std::string key = Name;
    std::transform(key.begin(), key.end(), key.begin(), Lower);
    // A name that is only "." is kept, so its key does not become empty.
    if (key.size() > 1 && key.back() == '.') {
        key.pop_back();
    }
    return key;
}

THost ReadHost(std::string_view text) {
    const THostReading reading = ReadHostText(text);
    THost host{reading.Kind, reading.Address, {}};
    if (reading.Kind == THostKind::BadAddress && IsNameLedByDigit(text)) {
        host.Kind = THostKind::Name;
    }
    if (host.Kind == THostKind::Name) {
        host.Name = std::string(text);
        // This test comes before the DNS check, so "foo bar" is reported as a bad address and not
        // as a bad name. Name is filled in either case; Kind tells whether it may be used.
        if (HasNoHostCharacter(text)) {
            host.Kind = THostKind::BadAddress;
        } else if (!CouldBeDnsName(text)) {
            host.Kind = THostKind::BadName;
        }
    }
    return host;
}

// The decimal form takes plain digits from 1 to 65535. The other form also takes an empty text,
// service names, signs, hexadecimal and 0.
TPortReading ReadPort(std::string_view text, TPortForm form, const TServiceLookup& services) {
    TPortReading reading;
    if (form == TPortForm::Decimal) {
        if (text.empty() || !DigitsOnly(text)) {
            reading.Fault = TAddressFault::BadPort;
        } else if (const auto number = DecimalPort(text); !number || *number == 0) {
            reading.Fault = TAddressFault::PortRange;
        } else {
            reading.Port = *number;
        }
        return reading;
    }
    if (text.empty()) {
        return reading;  // port 0: the box left empty reaches nobody
    }
    // A service name has at least one letter (RFC 6335, 5.1), so digits alone skip the name
    // service, which reads its files anew for every look-up.
    if (services && !DigitsOnly(text) && text.find('\0') == std::string_view::npos) {
        // The service name goes first: "x11" is that service where the look-up knows it, and
        // otherwise the hexadecimal number 17.
        if (const auto service = services(std::string(text))) {
            reading.Port = *service;
            return reading;
        }
    }
    const auto number = ParseIntegerText(text);
    if (!number) {
        reading.Fault = TAddressFault::BadPort;
    } else if (*number < 0 || *number > 65535) {
        reading.Fault = TAddressFault::PortRange;
    } else {
        reading.Port = static_cast<std::uint16_t>(*number);
    }
    return reading;
}

TTargetRules CommandLineRules(TServiceLookup services) {
    TTargetRules rules;
    rules.Services = std::move(services);
    return rules;
}

// With blanks left on and no service look-up, what is read does not depend on the machine's
// service list.
TTargetRules MonitoringRules() {
    TTargetRules rules;
    rules.Port = TPortForm::Decimal;
    rules.TrimBlanks = false;
    return rules;
}

TTargetRules PluginRules(std::uint16_t port) {
    TTargetRules rules = MonitoringRules();
    rules.DefaultPort = port;
    rules.TrimBlanks = true;
    return rules;
}

TBoxAddress SplitAddressBox(std::string_view text) {
    text = TrimBlanks(text);
    const THostPortSplit split = SplitHostPort(text);
    // If either half is missing, the whole trimmed text stays in the address box and the port has
    // no value, so nothing typed is lost. The presence of the port is tested before its content is
    // read.
    if (split.Fault != TAddressFault::None || !split.Port || split.Written.empty() ||
        split.Port->empty()) {
        return {std::string(text), std::nullopt};
    }
    // The brackets are kept, so the host can be read again as an IPv6 address.
    return {std::string(split.Written), std::string(*split.Port)};
}

std::string TTargetReading::Key() const {
    const std::string host = Host.Key();
    return Host.Address ? FormatSocketAddr({*Host.Address, Port})
                        : host + ':' + std::to_string(Port);
}

TTargetReading ReadTarget(std::string_view text, const TTargetRules& rules) {
    if (std::optional<TTargetReading> plain = ReadPlainTarget(text, rules)) {
        return std::move(*plain);
    }
    return ReadAnyTarget(text, rules);
}

std::optional<TTargetReading> ReadPlainTarget(std::string_view text, const TTargetRules& rules) {
    // A port of digits not led by 0 reads the same in either port form, without a service name;
    // the host's number forms are the general way's (ReadHostText); a blank is in neither.
    const std::size_t colon = text.find(':');
    const std::size_t digits = colon == std::string_view::npos ? 0 : text.size() - colon - 1;
    if (rules.HostOnly || digits == 0 || digits > 5 || text[colon + 1] == '0') {
        return std::nullopt;
    }
    const auto host = ParseIPv4Text(text.substr(0, colon));
    if (!host) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (const char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) {
        return std::nullopt;
    }
    TTargetReading reading;
    reading.Host = THost::Of(TIpAddress(*host));
    reading.Port = static_cast<std::uint16_t>(port);
    reading.PortText = text.substr(colon + 1);
    return reading;
}

TTargetReading ReadAnyTarget(std::string_view text, const TTargetRules& rules) {
    if (rules.TrimBlanks) {
        text = TrimBlanks(text);
    }
    if (rules.HostOnly) {
        return ReadHostAndPort(text, std::nullopt, rules);
    }
    if (text.find_first_of(kBlanks) != std::string_view::npos && HoldsTwoTargets(text, rules)) {
        TTargetReading reading;
        reading.Fault = TAddressFault::TwoAddresses;
        return reading;
    }
    const THostPortSplit split = SplitHostPort(text);
    if (split.Fault != TAddressFault::None) {
        TTargetReading reading;
        reading.Fault = split.Fault;
        return reading;
    }
    if (split.Port && split.Port->empty()) {
        TTargetReading reading = ReadHostAndPort(split.Written, {}, rules);
        reading.Fault = reading.Ok() ? TAddressFault::NoPort : reading.Fault;
        return reading;
    }
    return ReadHostAndPort(split.Written, split.Port, rules);
}

TTargetReading ReadHostAndPort(std::string_view host, std::optional<std::string_view> port,
                               const TTargetRules& rules) {
    TTargetReading reading;
    // A host in brackets or with colons is an IPv6 address or nothing: ReadHostText reads it so.
    reading.Host = ReadHost(host);
    reading.Port = rules.DefaultPort;
    switch (reading.Host.Kind) {
        case THostKind::Empty:
            reading.Fault = TAddressFault::NoHost;
            break;
        case THostKind::BadAddress:
            reading.Fault = BadHostFault(host);
            break;
        case THostKind::BadName:
            reading.Fault = TAddressFault::BadName;
            break;
        default:
            break;
    }
    if (port) {
        const TPortReading number = ReadPort(*port, rules.Port, rules.Services);
        reading.Port = number.Port;
        reading.PortText = *port;
        // The port first: a bad port text is an error for the user, whatever the host.
        if (number.Fault != TAddressFault::None) {
            reading.Fault = number.Fault;
        }
    }
    return reading;
}

std::string HostPortText(std::string_view host, std::uint16_t port) {
    host = TrimBlanks(host);
    const THostPortSplit split = SplitHostPort(host);
    // Brackets already there are taken off and put back below, so "::1" and "[::1]" with port 53
    // both give "[::1]:53". The host is not checked otherwise.
    const std::string_view bare = split.Bracketed && !split.Port ? split.Host : host;
    const bool v6 = bare.find(':') != std::string_view::npos;
    std::string text;
    text.append(v6 ? "[" : "").append(bare).append(v6 ? "]:" : ":").append(std::to_string(port));
    return text;
}

std::optional<TSocketAddr> ReadListenAddress(std::string_view text) {
    const THostPortSplit split = SplitHostPort(text);
    // The empty port is ruled out before the digits are tested, since "host:" would otherwise pass
    // both and be read as port 0.
    const std::optional<std::uint16_t> port = split.Fault == TAddressFault::None && split.Port &&
                                                      !split.Port->empty() &&
                                                      DigitsOnly(*split.Port)
                                                  ? DecimalPort(*split.Port)
                                                  : std::nullopt;
    if (!port) {
        return std::nullopt;
    }
    std::optional<TIpAddress> host;
    // IPv6 needs its brackets: "::1:80" was left without a port by the split and has been refused
    // above.
    if (split.Bracketed) {
        host = ParseIPv6Text(split.Host);
    } else if (const auto v4 = ParseDottedIPv4(split.Host)) {
        host = TIpAddress(*v4);
    }
    if (!host) {
        return std::nullopt;
    }
    return TSocketAddr{*host, *port};
}
