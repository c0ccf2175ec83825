// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a server says of itself in its information reply, field by field. A field is absent when
// the reply ended before it (or, for the extra data, when its flag bit is not set). Text fields
// are display text: UTF-8, by the per-field rule of FieldToDisplay().

// The reply's layout.
enum class TInfoFormat {
    Current,  // 'I': Source and current GoldSource builds
    Older,    // 'm': older GoldSource builds and relays; any other type byte is read by its layout
};

// Where a reply ended early: the first field that it lacks, in the order the layouts send them.
enum class TInfoField {
    Header,   // FF FF FF FF and the type byte
    Address,  // 'm' only
    Protocol,
    Name,
    Map,
    Folder,
    Game,
    AppId,  // 'I' only
    Players,
    MaxPlayers,
    Bots,
    ServerType,
    Environment,
    Visibility,
    Mod,  // 'm' only: the mod flag or its block
    AntiCheat,
    ShipData,   // 'I' only, the game with id 2400
    Version,    // 'I' only
    ExtraData,  // 'I' only: a field the extra data flag announces
};

// The mod block of an 'm' reply (present when its mod flag is 1).
struct TModInfo {
    std::string Link;
    std::string DownloadLink;
    std::uint32_t Version = 0;
    std::uint32_t Size = 0;
    std::uint8_t Type = 0;    // 0 single and multiplayer, 1 multiplayer only
    std::uint8_t OwnDll = 0;  // 0 the game's own DLL, 1 its own

    bool operator==(const TModInfo&) const = default;
};

// The id-2400 game's three bytes after the anti-cheat byte.
struct TShipData {
    std::uint8_t Mode = 0;
    std::uint8_t Witnesses = 0;
    std::uint8_t Duration = 0;
    bool operator==(const TShipData&) const = default;
};

// The server type and environment bytes, each read as one kind.
enum class TServerType { Dedicated, Listen, Relay, Unknown };
enum class TEnvironment { Linux, Windows, MacOs, Unknown };

struct TServerInfo {
    TInfoFormat Format = TInfoFormat::Older;
    std::uint8_t Type = 0;  // the reply type byte as sent

    std::optional<std::string> Address;  // 'm': "ip:port" as the server sees itself
    std::optional<std::uint8_t> Protocol;
    std::optional<std::string> Name;
    std::optional<std::string> Map;
    std::optional<std::string> Folder;
    std::optional<std::string> Game;
    // 'I': the 16-bit id field as sent, and the whole id: the extra data's game id (its low 24
    // bits) where that carries more than the 16-bit field can hold, else the field.
    std::optional<std::uint16_t> AppIdField;
    std::optional<std::uint32_t> AppId;
    std::optional<std::uint8_t> Players;  // bots included
    std::optional<std::uint8_t> MaxPlayers;
    std::optional<std::uint8_t> Bots;
    std::optional<char> ServerType;   // 'd' dedicated, 'l' listen, 'p' relay (as sent; may be 0)
    std::optional<char> Environment;  // 'l' Linux, 'w' Windows, 'm' or 'o' macOS
    std::optional<std::uint8_t> Visibility;  // 0 public, 1 password
    std::optional<std::uint8_t> Mod;         // 'm': 0 or 1
    std::optional<TModInfo> ModInfo;         // 'm', when Mod is 1 and the block is whole
    std::optional<std::uint8_t> AntiCheat;   // 0 unsecured, 1 secured
    std::optional<TShipData> Ship;           // 'I', game id 2400 only
    std::optional<std::string> Version;      // 'I'

    // 'I' extra data.
    std::optional<std::uint8_t> ExtraDataFlag;
    std::optional<std::uint16_t> GamePort;
    std::optional<std::uint64_t> SteamId;
    std::optional<std::uint16_t> RelayPort;
    std::optional<std::string> RelayName;
    std::optional<std::string> Keywords;
    std::optional<std::uint64_t> GameId;

    // The first field the reply lacked; none when it was whole (the 'm' reply's bots byte, which
    // some relays leave out, and the optional extra data do not count as lacking).
    std::optional<TInfoField> EndedAt;

    bool operator==(const TServerInfo&) const = default;
};

// Reads one information reply datagram ("FF FF FF FF", the type byte, the fields), or the joined
// payload of a split one. Pure: no socket, no global state; never reads past `reply`.
TServerInfo DecodeReply(std::string_view reply);

// Players and maximum as the server means them: the `cpN` and `mpN` keyword tags of the game with
// id 252490 (whose counts outgrow the reply's bytes), else the reply's two bytes. Absent as the
// byte fields are.
std::optional<unsigned> PlayerCount(const TServerInfo& info);
std::optional<unsigned> MaxPlayerCount(const TServerInfo& info);

// 'd' dedicated, 'l' listen, 'p' relay (SourceTV or HLTV).
TServerType ServerTypeOf(char type);
// 'l' Linux, 'w' Windows, 'm' or 'o' macOS.
TEnvironment EnvironmentOf(char environment);
