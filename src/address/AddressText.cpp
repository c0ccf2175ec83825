// SPDX-License-Identifier: MIT
#include "address/AddressText.h"

#include <string>

namespace {

// Letters are read as hexadecimal digits first and then measured against the base, so one test
// serves all three: '9' in base 8 and 'f' (15) in base 10 both give -1, while 'f' in base 16 gives
// 15.
int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// One part of a dotted address; advances `pos` past it.
std::optional<std::uint64_t> ParseAddressPart(std::string_view text, std::size_t& pos) {
    int base = 10;
    if (pos < text.size() && text[pos] == '0') {
        base = 8;
        if (pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
            base = 16;
            pos += 2;
        }
    }
    // For octal, `start` is still at the leading 0, which is then read as a digit of value zero;
    // for hexadecimal it is past the "0x". So "010" gives 8 and "0x10" gives 16.
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] != '.') {
        const int digit = DigitValue(text[pos], base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Tested at each digit, not at the end: the value stays below 2^32 before it is multiplied
        // by 16 at most, so 64 bits cannot overflow however long the part is.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        ++pos;
    }
    // "0x" needs a digit after it; a lone "0" is the octal zero.
    if (pos == start && base != 8) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The first character must be a digit, which turns away names, signs and blanks at once. The
// result is built from one to four parts, of which only the last may be wider than a byte.
std::optional<std::uint32_t> ParseIPv4Text(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    // The form nearly every list holds, four decimal parts without leading zeros, reads the same
    // either way; the short, octal and hexadecimal forms take the longer way below.
    if (const auto dotted = ParseDottedIPv4(text)) {
        return *dotted == 0xFFFFFFFFu ? std::nullopt : dotted;
    }
    std::uint64_t parts[4] = {};
    std::size_t count = 0;
    std::size_t pos = 0;
    for (;;) {
        // A fifth part is refused before it is read, so `parts` is never written past its end.
        if (count == 4) {
            return std::nullopt;
        }
        const auto part = ParseAddressPart(text, pos);
        if (!part) {
            return std::nullopt;
        }
        parts[count++] = *part;
        if (pos == text.size()) {
            break;
        }
        ++pos;  // the dot
        // A dot must be followed by another part: "10.1." ends here.
        if (pos == text.size()) {
            return std::nullopt;
        }
    }
    // The last part fills the bytes that the earlier parts leave: a.b.c puts c in 16 bits, and so
    // on.
    std::uint64_t address = 0;
    // The parts before the last go to the top bytes in order, shifted by 24, 16 and 8 bits. With a
    // single part the loop does not run.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) {
            return std::nullopt;
        }
        address |= parts[i] << (8 * (3 - i));
    }
    // The limit shrinks by a byte for each earlier part. "10.1.258" has three parts, so the last
    // may be up to 65535; 258 is 0x0102, and the address is 10.1.1.2.
    const std::uint64_t lastLimit = 0xFFFFFFFFu >> (8 * (count - 1));
    if (parts[count - 1] > lastLimit) {
        return std::nullopt;
    }
    address |= parts[count - 1];
    // Forms such as "0xFFFFFFFF" or "255.255.65535" reach the refused address only here.
    if (address == 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(address);
}

std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t parts = 0;
    std::size_t pos = 0;
    while (parts < 4) {
        const std::size_t start = pos;
        unsigned value = 0;
        // At most three digits are taken, so the value cannot pass 999. A fourth digit stays where
        // a dot or the end is expected and is refused there.
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        // A lone "0" is a valid part, but "00" and "01" are not.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        address = address << 8 | value;
        if (++parts < 4) {
            if (pos >= text.size() || text[pos] != '.') {
                return std::nullopt;
            }
            ++pos;
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    return address;
}

// Sign, prefix and digits are read in that order, so "-$10" is -16 while "$-10" is refused.
// Leading zeros do not make a decimal number octal: "010" is 10.
std::optional<std::int32_t> ParseIntegerText(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        base = 16;
        pos += 1;
    } else if (pos + 1 < text.size() && text[pos] == '0' &&
               (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    const std::size_t digits = text.size() - pos;
    // Leading zeros count towards the eight hexadecimal digits, so "$000000001" is refused. This
    // also keeps a hexadecimal value within 32 bits, which the cast below relies on.
    if (digits == 0 || (base == 16 && digits > 8)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = DigitValue(text[pos], base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // One more than the largest positive value is let through, because -2147483648 needs it;
        // without its minus sign it is refused after the loop.
        if (base == 10 && value > 2147483648u) {
            return std::nullopt;
        }
    }
    if (base == 16) {
        // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1.
        const auto pattern = static_cast<std::uint32_t>(value);
        // Widened to 64 bits so that it can be negated: "-$80000000" becomes 2147483648, which the
        // casts wrap back to -2147483648. "-$FFFFFFFF" is 1.
        const auto magnitude = static_cast<std::int64_t>(static_cast<std::int32_t>(pattern));
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(negative ? -magnitude : magnitude));
    }
    const auto signedValue =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (signedValue > 2147483647) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(signedValue);
}

std::string FormatIPv4(std::uint32_t address) {
    // Written in place: every outcome of a batch carries its address as text.
    char text[16];
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (address >> shift) & 0xFF;
        if (byte >= 100) {
            text[length++] = static_cast<char>('0' + byte / 100);
        }
        // Tested on the whole byte, not on the tens digit, so the zero in the middle of 105 is
        // written.
        if (byte >= 10) {
            text[length++] = static_cast<char>('0' + byte / 10 % 10);
        }
        text[length++] = static_cast<char>('0' + byte % 10);
        if (shift > 0) {
            text[length++] = '.';
        }
    }
    return std::string(text, length);
}
