// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The player and rule lists of a server, as its 'D' and 'E' replies give them. Games hide, blank
// or cut these lists: what is there is listed, and a list that ends before the count it declared
// (or in the middle of an entry) says so. Names and values are display text (FieldToDisplay());
// a rule keeps its bytes as sent beside them.

struct TPlayer {
    std::uint8_t Index = 0;
    std::string Name;
    std::int32_t Score = 0;
    float Duration = 0;  // seconds connected
    // The game with id 2400 only.
    std::optional<std::int32_t> Deaths;
    std::optional<std::int32_t> Money;
};

struct TPlayerList {
    std::uint8_t DeclaredCount = 0;
    std::vector<TPlayer> Players;  // the whole entries, in reply order
    bool CutShort = false;         // fewer whole entries than declared, or a partial one
};

struct TRule {
    TRule() = default;
    // A rule as shown, for callers that build rules from display text (its bytes left empty).
    TRule(std::string name, std::string value) : Name(std::move(name)), Value(std::move(value)) {}

    std::string Name;   // display text
    std::string Value;  // display text
    // The bytes as sent, for what reads a rule's bytes (the games' binary rules) or keeps them
    // all (a JSON writer).
    std::string RawName;
    std::string RawValue;
};

struct TRuleList {
    std::uint16_t DeclaredCount = 0;
    std::vector<TRule> Rules;
    bool CutShort = false;
};

// Both read one reply datagram (or a joined split payload) from its FF FF FF FF header on; none
// when it is not a reply of that kind (too short for its header and count, or another type byte).
// `appId` is the server's application id where known (2400 adds deaths and money per player).
// Pure; never reads past `reply`.
std::optional<TPlayerList> DecodePlayers(std::string_view reply,
                                         std::optional<std::uint32_t> appId = std::nullopt);
std::optional<TRuleList> DecodeRules(std::string_view reply);
