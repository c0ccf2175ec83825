// SPDX-License-Identifier: MIT
#include "address/NetAddress.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "address/AddressText.h"

namespace {

// Converts between texts and addresses in both directions, asking no name service. ReadHostText
// sorts a host text by its first byte and its colons, then hands it to ParseIPv6Text or the IPv4
// parser. ParseIPv6Text gathers bytes through ParseGroups and finishes in FromIPv6, which folds
// IPv4-mapped addresses into plain IPv4, so that comparison, hashing and formatting see one form
// of each address. Nothing here keeps state between calls.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The dotted quad that may end an IPv6 text: four decimal parts of at most 255, no other form
// (ParseDottedIPv4).
std::optional<std::array<std::uint8_t, 4>> ParseDottedQuad(std::string_view text) {
    const std::optional<std::uint32_t> address = ParseDottedIPv4(text);
    if (!address) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(*address >> 24), static_cast<std::uint8_t>(*address >> 16),
        static_cast<std::uint8_t>(*address >> 8), static_cast<std::uint8_t>(*address)};
}

// Groups of one to four hex digits separated by colons, with an IPv4 tail where `allowQuad`;
// appends their bytes. False on anything else.
bool ParseGroups(std::string_view text, bool allowQuad, std::vector<std::uint8_t>& out) {
    // Nothing at all is valid because "::" may have nothing on either side: "::1" has an empty
    // head. A wholly empty address text still fails, on ParseIPv6Text's sixteen-byte check.
    if (text.empty()) {
        return true;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(':', pos), text.size());
        const std::string_view group = text.substr(pos, end - pos);
        // Only the last group may be a dotted quad. A dot in an earlier group falls through to the
        // hex digits and fails there.
        if (end == text.size() && allowQuad && group.find('.') != std::string_view::npos) {
            const auto quad = ParseDottedQuad(group);
            if (!quad) {
                return false;
            }
            out.insert(out.end(), quad->begin(), quad->end());
            return true;
        }
        // An empty group comes from a stray colon: "1:" leaves one at the end, and "1:::2" leaves
        // ":2" after its gap.
        if (group.empty() || group.size() > 4) {
            return false;
        }
        unsigned value = 0;
        for (const char c : group) {
            const int digit = HexValue(c);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // High byte first, the network order FromIPv6 expects: "db8" becomes 0x0D, 0xB8.
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        if (end == text.size()) {
            return true;
        }
        pos = end + 1;
    }
}

}  // namespace

TIpAddress::TIpAddress(std::uint32_t ipv4) {
    bytes_[0] = static_cast<std::uint8_t>(ipv4 >> 24);
    bytes_[1] = static_cast<std::uint8_t>(ipv4 >> 16);
    bytes_[2] = static_cast<std::uint8_t>(ipv4 >> 8);
    bytes_[3] = static_cast<std::uint8_t>(ipv4);
}

TIpAddress TIpAddress::FromIPv6(const std::array<std::uint8_t, 16>& bytes) {
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
        return TIpAddress((std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                          (std::uint32_t{bytes[14]} << 8) | bytes[15]);
    }
    TIpAddress address;
    address.family_ = TAddressFamily::IPv6;
    address.bytes_ = bytes;
    return address;
}

std::uint32_t TIpAddress::IPv4() const {
    return (std::uint32_t{bytes_[0]} << 24) | (std::uint32_t{bytes_[1]} << 16) |
           (std::uint32_t{bytes_[2]} << 8) | bytes_[3];
}

bool TIpAddress::IsQueryable() const {
    if (IsIPv4()) {
        return IPv4() != 0 && IPv4() != 0xFFFFFFFFu;
    }
    return std::any_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b != 0; });
}

std::size_t TSocketAddrHash::operator()(const TSocketAddr& address) const {
    // The address's bytes as two words, the family and port in the second, through splitmix64's
    // finalizer: the low bits, which an open index uses, depend on every bit of the input.
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9u;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBu;
        return x ^ (x >> 31);
    };
    std::uint64_t words[2];
    // All sixteen bytes are read whatever the family. This works for IPv4 because its twelve
    // unused bytes stay zero, so equal addresses give equal words.
    std::memcpy(words, address.Host.Bytes().data(), sizeof words);
    // The shift by eight keeps the port clear of the family's byte. The family has to take part,
    // as an IPv6 address can hold the same sixteen bytes as an IPv4 one.
    const std::uint64_t tail = words[1] ^ (std::uint64_t{address.Port} << 8) ^
                               static_cast<std::uint64_t>(address.Host.Family());
    return static_cast<std::size_t>(mix(words[0] ^ mix(tail)));
}

std::string FormatHost(const TIpAddress& address) {
    if (address.IsIPv4()) {
        return FormatIPv4(address.IPv4());
    }
    const auto& bytes = address.Bytes();
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    }
    // RFC 5952: the longest run of two or more zero groups (the first of equals) becomes "::".
    std::size_t bestStart = 8;
    // Starting at 1 means that a run must have two groups to win, so a lone zero group is written
    // "0". A start of 8 matches no index: no "::" is written.
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t length = 0;
        while (i + length < 8 && groups[i + length] == 0) {
            ++length;
        }
        // Strictly greater, so the first of two equal runs is kept.
        if (length > bestLength) {
            bestStart = i;
            bestLength = length;
        }
        i += length > 0 ? length : 1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // The loop's own increment makes the last step. In 2001:db8::1 the run starts at 2 and
            // is 5 long: i becomes 6, then 7, the group holding 1.
            i += bestLength - 1;
            continue;
        }
        // After "::" the colon is already there; another would make the text unreadable.
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is always written: 0x0db8 gives "db8",
            // and 0 gives "0".
            if (digit != 0 || !leading || shift == 0) {
                text += kHex[digit];
                leading = false;
            }
        }
    }
    return text;
}

std::string FormatSocketAddr(const TSocketAddr& address) {
    const bool v4 = address.Host.IsIPv4();
    const std::string host = FormatHost(address.Host);
    char port[8] = ":";
    // A colon and at most five digits take six of the eight bytes, so to_chars has room for any
    // port. The length comes from its end pointer, since it writes no terminator.
    const auto portLength = static_cast<std::size_t>(
        std::to_chars(port + 1, port + sizeof port, address.Port).ptr - port);
    std::string text;
    text.reserve(host.size() + (v4 ? 0 : 2) + portLength);  // one allocation, if any
    if (!v4) {
        text.push_back('[');
    }
    text.append(host);
    if (!v4) {
        text.push_back(']');
    }
    text.append(port, portLength);
    return text;
}

std::optional<TIpAddress> ParseIPv6Text(std::string_view text) {
    const std::size_t gap = text.find("::");
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    if (gap == std::string_view::npos) {
        if (!ParseGroups(text, true, head) || head.size() != 16) {
            return std::nullopt;
        }
    } else {
        const std::string_view after = text.substr(gap + 2);
        // A second "::" would leave the length of each gap open. The head may not hold a dotted
        // quad, which has to end the whole text. The limit of 14 bytes makes "::" stand for at
        // least one group.
        if (after.find("::") != std::string_view::npos ||
            !ParseGroups(text.substr(0, gap), false, head) || !ParseGroups(after, true, tail) ||
            head.size() + tail.size() > 14) {
            return std::nullopt;
        }
    }
    std::array<std::uint8_t, 16> bytes{};
    std::copy(head.begin(), head.end(), bytes.begin());
    // The tail is set against the end and the zeros between are the gap: "2001:db8::1" fills bytes
    // 0 to 3 and 14 to 15.
    std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return TIpAddress::FromIPv6(bytes);
}

THostReading ReadHostText(std::string_view host) {
    if (host.empty()) {
        return {THostKind::Empty, std::nullopt};
    }
    // Without this check a text with a NUL inside could pass as a Name and reach the name service.
    if (host.find('\0') != std::string_view::npos) {
        return {THostKind::BadAddress, std::nullopt};
    }
    if (host.front() == '[' || host.find(':') != std::string_view::npos) {
        // The two brackets are different characters, so a bracketed text has at least two bytes
        // and the subtraction below cannot wrap. With one bracket missing, the other goes to the
        // parser, which refuses it.
        const bool bracketed = host.front() == '[' && host.back() == ']';
        const auto address = ParseIPv6Text(bracketed ? host.substr(1, host.size() - 2) : host);
        if (!address) {
            return {THostKind::BadAddress, std::nullopt};
        }
        return {address->IsIPv4() ? THostKind::IPv4 : THostKind::IPv6, address};
    }
    // A leading digit commits the text to being an IPv4 number form; one that fails to parse never
    // falls back to a Name.
    if (host.front() >= '0' && host.front() <= '9') {
        const auto address = ParseIPv4Text(host);
        if (!address) {
            return {THostKind::BadAddress, std::nullopt};
        }
        return {THostKind::IPv4, TIpAddress(*address)};
    }
    return {THostKind::Name, std::nullopt};
}

bool CouldBeDnsName(std::string_view name) {
    constexpr std::size_t kMaxName = 253;
    constexpr std::size_t kMaxLabel = 63;
    if (name.empty() || name.size() > kMaxName) {
        return false;
    }
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            // A final dot passes because the loop ends before another label is asked for. A lone
            // "." fails here, having no label before it.
            if (label == 0) {
                return false;  // an empty label: "a..b", ".a"
            }
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > kMaxLabel) {
            return false;
        }
    }
    return true;
}
