// SPDX-License-Identifier: MIT
#include "query/PlayerList.h"

#include <algorithm>

#include "query/ByteReader.h"
#include "text/TextCodec.h"

namespace {

constexpr std::uint8_t kPlayersReply = 0x44;  // 'D'
constexpr std::uint8_t kRulesReply = 0x45;    // 'E'

constexpr std::uint32_t kShipAppId = 2400;  // deaths and money follow the players

// The smallest entry on the wire: index(1) name "\0"(1) score(4) duration(4); name "\0" value "\0".
constexpr std::size_t kSmallestPlayer = 10;
constexpr std::size_t kSmallestRule = 2;

// FF FF FF FF and the expected type byte.
bool ReadHeader(TByteReader& reader, std::string_view reply, std::uint8_t expected) {
    std::uint8_t type = 0;
    return reply.starts_with("\xFF\xFF\xFF\xFF") && reader.Skip(4) && reader.ReadByte(type) &&
           type == expected;
}

// Room for the entries the remaining bytes could hold at most: a declared count is the
// server's word and is not trusted with memory.
template <typename T>
void ReserveFor(std::vector<T>& entries, std::size_t declared, std::size_t remaining,
                std::size_t smallest) {
    entries.reserve(std::min(declared, remaining / smallest));
}

// index(1) name\0 score(4, signed) duration(4, float seconds)
bool ReadPlayer(TByteReader& reader, TPlayer& player) {
    std::string_view name;
    if (!reader.ReadByte(player.Index) || !reader.ReadString(name) ||
        !reader.ReadInt32LE(player.Score) || !reader.ReadFloatLE(player.Duration)) {
        return false;
    }
    AppendFieldToDisplay(player.Name, name);
    return true;
}

}  // namespace

// Valve's server query documentation, A2S_PLAYER reply:
//   FF FF FF FF 'D' count(1) { index(1) name\0 score(4) duration(4) } ...
//   app id 2400 then: { deaths(4) money(4) } for each player
std::optional<TPlayerList> DecodePlayers(std::string_view reply,
                                         std::optional<std::uint32_t> appId) {
    TByteReader reader(reply);
    TPlayerList list;
    if (!ReadHeader(reader, reply, kPlayersReply) || !reader.ReadByte(list.DeclaredCount)) {
        return std::nullopt;
    }
    ReserveFor(list.Players, list.DeclaredCount, reader.Remaining(), kSmallestPlayer);

    // Servers miscount: entries are read while bytes remain. The 2400 game's extras follow the
    // entries with nothing to tell them apart, so there the declared count is where entries end.
    const bool ship = appId == kShipAppId;
    while (reader.Remaining() > 0 && (!ship || list.Players.size() < list.DeclaredCount)) {
        TPlayer player;
        if (!ReadPlayer(reader, player)) {
            list.CutShort = true;
            break;
        }
        list.Players.push_back(std::move(player));
    }
    if (list.Players.size() < list.DeclaredCount) {
        list.CutShort = true;
    }

    // Missing extras leave the fields absent: the list itself is whole without them.
    if (ship && !list.CutShort) {
        for (TPlayer& player : list.Players) {
            std::int32_t value = 0;
            if (!reader.ReadInt32LE(value)) {
                break;
            }
            player.Deaths = value;
            if (!reader.ReadInt32LE(value)) {
                break;
            }
            player.Money = value;
        }
    }
    return list;
}

// Valve's server query documentation, A2S_RULES reply:
//   FF FF FF FF 'E' count(2) { name\0 value\0 } ...
std::optional<TRuleList> DecodeRules(std::string_view reply) {
    TByteReader reader(reply);
    TRuleList list;
    if (!ReadHeader(reader, reply, kRulesReply) || !reader.ReadUInt16LE(list.DeclaredCount)) {
        return std::nullopt;
    }
    ReserveFor(list.Rules, list.DeclaredCount, reader.Remaining(), kSmallestRule);

    while (reader.Remaining() > 0) {
        std::string_view name;
        std::string_view value;
        if (!reader.ReadString(name) || !reader.ReadString(value)) {
            list.CutShort = true;
            break;
        }
        TRule& rule = list.Rules.emplace_back();
        AppendFieldToDisplay(rule.Name, name);
        AppendFieldToDisplay(rule.Value, value);
        rule.RawName.assign(name);
        rule.RawValue.assign(value);
    }
    if (list.Rules.size() < list.DeclaredCount) {
        list.CutShort = true;
    }
    return list;
}
