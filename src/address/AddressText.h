// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Number forms the user may type into the address and port boxes. Pure functions, no look-ups.

// An IPv4 address in the classic inet_aton forms: a.b.c.d, a.b.c, a.b and a, each part decimal,
// octal (leading 0) or hexadecimal (0x). Nothing may precede or follow. Returns the address in host
// byte order; 255.255.255.255 is refused, as the classic inet_addr() cannot tell it from an error.
std::optional<std::uint32_t> ParseIPv4Text(std::string_view text);

// Only "a.b.c.d", four decimal parts of 0 to 255 without leading zeros: an address as an operator
// writes it in a configuration (a listening address, a network's base), where "010.1" must not
// mean what the classic forms make of it.
std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text);

// An integer as the port box accepts it: optional leading spaces, an optional sign, then decimal
// digits within the signed 32-bit range, or a hexadecimal prefix ("$", "x" or "0x") and one to
// eight hex digits read as a 32-bit two's-complement value. Nothing may follow, not even a space.
std::optional<std::int32_t> ParseIntegerText(std::string_view text);

// "a.b.c.d" for an address in host byte order.
std::string FormatIPv4(std::uint32_t address);
