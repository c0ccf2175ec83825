// SPDX-License-Identifier: MIT
#include "query/ServerInfo.h"

#include <charconv>
#include <cstdint>

#include "query/ByteReader.h"
#include "text/TextCodec.h"

namespace {

constexpr std::uint8_t kCurrentInfo = 0x49;  // 'I'

constexpr std::uint16_t kShipAppId = 2400;            // sends three more bytes after anti-cheat
constexpr std::uint32_t kTaggedCountsAppId = 252490;  // counts in its keywords

// Extra data flag bits of the 'I' reply, in the order their fields follow.
constexpr std::uint8_t kGamePortBit = 0x80;
constexpr std::uint8_t kSteamIdBit = 0x10;
constexpr std::uint8_t kRelayBit = 0x40;
constexpr std::uint8_t kKeywordsBit = 0x20;
constexpr std::uint8_t kGameIdBit = 0x01;

// Reads fields in reply order into a TServerInfo. The first short read records the field it
// was after, and every read after it fails, so each layout reads as one straight sequence.
class TFieldReader {
public:
    TFieldReader(TByteReader& reader, TServerInfo& info) : reader_(reader), info_(info) {}

    bool Ok() const { return !info_.EndedAt; }

    bool Fail(TInfoField field) {
        if (Ok()) {
            info_.EndedAt = field;
        }
        return false;
    }

    template <typename T>
    bool Byte(std::optional<T>& target, TInfoField field) {
        return Number<std::uint8_t>(target, field, &TByteReader::ReadByte);
    }
    bool UInt16(std::optional<std::uint16_t>& target, TInfoField field) {
        return Number<std::uint16_t>(target, field, &TByteReader::ReadUInt16LE);
    }
    bool UInt64(std::optional<std::uint64_t>& target, TInfoField field) {
        return Number<std::uint64_t>(target, field, &TByteReader::ReadUInt64LE);
    }

    bool Text(std::optional<std::string>& target, TInfoField field) {
        std::string_view value;
        if (!Ok() || !reader_.ReadString(value)) {
            return Fail(field);
        }
        AppendFieldToDisplay(target.emplace(), value);
        return true;
    }

private:
    template <typename TRead, typename T>
    bool Number(std::optional<T>& target, TInfoField field, bool (TByteReader::*read)(TRead&)) {
        TRead value{};
        if (!Ok() || !(reader_.*read)(value)) {
            return Fail(field);
        }
        target = static_cast<T>(value);
        return true;
    }

    TByteReader& reader_;
    TServerInfo& info_;
};

// 'I', after the type byte (Valve's server query documentation, A2S_INFO reply):
//   protocol(1) name\0 map\0 folder\0 game\0 appid(2) players(1) max(1) bots(1) type(1)
//   environment(1) visibility(1) anti-cheat(1) [appid 2400: mode(1) witnesses(1) duration(1)]
//   version\0 [edf(1), then by its bits: 0x80 port(2) 0x10 steamid(8) 0x40 relay port(2) relay
//   name\0 0x20 keywords\0 0x01 gameid(8)]
void ReadCurrent(TByteReader& reader, TServerInfo& info) {
    TFieldReader fields(reader, info);
    fields.Byte(info.Protocol, TInfoField::Protocol);
    fields.Text(info.Name, TInfoField::Name);
    fields.Text(info.Map, TInfoField::Map);
    fields.Text(info.Folder, TInfoField::Folder);
    fields.Text(info.Game, TInfoField::Game);
    if (fields.UInt16(info.AppIdField, TInfoField::AppId)) {
        info.AppId = *info.AppIdField;
    }
    fields.Byte(info.Players, TInfoField::Players);
    fields.Byte(info.MaxPlayers, TInfoField::MaxPlayers);
    fields.Byte(info.Bots, TInfoField::Bots);
    fields.Byte(info.ServerType, TInfoField::ServerType);
    fields.Byte(info.Environment, TInfoField::Environment);
    fields.Byte(info.Visibility, TInfoField::Visibility);
    if (!fields.Byte(info.AntiCheat, TInfoField::AntiCheat)) {
        return;
    }
    if (info.AppIdField == kShipAppId) {
        TShipData ship;
        if (!reader.ReadByte(ship.Mode) || !reader.ReadByte(ship.Witnesses) ||
            !reader.ReadByte(ship.Duration)) {
            fields.Fail(TInfoField::ShipData);
            return;
        }
        info.Ship = ship;
    }
    if (!fields.Text(info.Version, TInfoField::Version) || reader.Remaining() == 0) {
        return;
    }

    std::uint8_t flag = 0;
    reader.ReadByte(flag);
    info.ExtraDataFlag = flag;
    if (flag & kGamePortBit) {
        fields.UInt16(info.GamePort, TInfoField::ExtraData);
    }
    if (flag & kSteamIdBit) {
        fields.UInt64(info.SteamId, TInfoField::ExtraData);
    }
    if (flag & kRelayBit) {
        fields.UInt16(info.RelayPort, TInfoField::ExtraData);
        fields.Text(info.RelayName, TInfoField::ExtraData);
    }
    if (flag & kKeywordsBit) {
        fields.Text(info.Keywords, TInfoField::ExtraData);
    }
    if ((flag & kGameIdBit) && fields.UInt64(info.GameId, TInfoField::ExtraData)) {
        // The whole application id is the game id's low 24 bits; the 16-bit field holds only the
        // low 16 of an id above 65535.
        const auto fullId = static_cast<std::uint32_t>(*info.GameId & 0xFFFFFF);
        if (fullId > 0xFFFF) {
            info.AppId = fullId;
        }
    }
}

// 'm' (and any other type byte), after the type byte (Valve's documentation, obsolete GoldSource
// reply):
//   address\0 name\0 map\0 folder\0 game\0 players(1) max(1) protocol(1) type(1) environment(1)
//   visibility(1) mod(1) [mod 1: link\0 download\0 00 version(4) size(4) type(1) dll(1)]
//   anti-cheat(1) bots(1, left out by some relays)
void ReadOlder(TByteReader& reader, TServerInfo& info) {
    TFieldReader fields(reader, info);
    fields.Text(info.Address, TInfoField::Address);
    fields.Text(info.Name, TInfoField::Name);
    fields.Text(info.Map, TInfoField::Map);
    fields.Text(info.Folder, TInfoField::Folder);
    fields.Text(info.Game, TInfoField::Game);
    fields.Byte(info.Players, TInfoField::Players);
    fields.Byte(info.MaxPlayers, TInfoField::MaxPlayers);
    fields.Byte(info.Protocol, TInfoField::Protocol);
    fields.Byte(info.ServerType, TInfoField::ServerType);
    fields.Byte(info.Environment, TInfoField::Environment);
    fields.Byte(info.Visibility, TInfoField::Visibility);
    if (!fields.Byte(info.Mod, TInfoField::Mod)) {
        return;
    }
    if (info.Mod == 1) {
        TModInfo mod;
        std::string_view link;
        std::string_view downloadLink;
        if (!reader.ReadString(link) || !reader.ReadString(downloadLink) || !reader.Skip(1) ||
            !reader.ReadUInt32LE(mod.Version) || !reader.ReadUInt32LE(mod.Size) ||
            !reader.ReadByte(mod.Type) || !reader.ReadByte(mod.OwnDll)) {
            fields.Fail(TInfoField::Mod);
            return;
        }
        AppendFieldToDisplay(mod.Link, link);
        AppendFieldToDisplay(mod.DownloadLink, downloadLink);
        info.ModInfo = std::move(mod);
    }
    if (!fields.Byte(info.AntiCheat, TInfoField::AntiCheat)) {
        return;
    }
    std::uint8_t bots = 0;
    if (reader.ReadByte(bots)) {
        info.Bots = bots;
    }
}

// The number after `prefix` in a comma separated tag list ("mp300,cp280,qp0"): the first tag
// that is the prefix and a decimal number only; none when no tag is.
std::optional<unsigned> TaggedNumber(std::string_view tags, std::string_view prefix) {
    while (!tags.empty()) {
        const std::size_t comma = tags.find(',');
        std::string_view tag = tags.substr(0, comma);
        tags = comma == std::string_view::npos ? std::string_view() : tags.substr(comma + 1);
        while (!tag.empty() && tag.front() == ' ') {
            tag.remove_prefix(1);
        }
        while (!tag.empty() && tag.back() == ' ') {
            tag.remove_suffix(1);
        }
        if (tag.size() <= prefix.size() || !tag.starts_with(prefix)) {
            continue;
        }
        const std::string_view digits = tag.substr(prefix.size());
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> CountOf(const TServerInfo& info, const std::optional<std::uint8_t>& byte,
                                std::string_view tagPrefix) {
    if (!byte) {
        return std::nullopt;
    }
    if (info.AppId == kTaggedCountsAppId && info.Keywords) {
        if (const auto tagged = TaggedNumber(*info.Keywords, tagPrefix)) {
            return tagged;
        }
    }
    return *byte;
}

}  // namespace

TServerInfo DecodeReply(std::string_view reply) {
    TServerInfo info;
    TByteReader reader(reply);
    std::uint8_t type = 0;
    if (!reply.starts_with("\xFF\xFF\xFF\xFF") || !reader.Skip(4) || !reader.ReadByte(type)) {
        info.EndedAt = TInfoField::Header;
        return info;
    }
    info.Type = type;
    if (type == kCurrentInfo) {
        info.Format = TInfoFormat::Current;
        ReadCurrent(reader, info);
    } else {
        info.Format = TInfoFormat::Older;
        ReadOlder(reader, info);
    }
    return info;
}

std::optional<unsigned> PlayerCount(const TServerInfo& info) {
    return CountOf(info, info.Players, "cp");
}

std::optional<unsigned> MaxPlayerCount(const TServerInfo& info) {
    return CountOf(info, info.MaxPlayers, "mp");
}

TServerType ServerTypeOf(char type) {
    switch (type) {
        case 'd':
        case 'D':
            return TServerType::Dedicated;
        case 'l':
        case 'L':
            return TServerType::Listen;
        case 'p':
        case 'P':
            return TServerType::Relay;
        default:
            return TServerType::Unknown;
    }
}

TEnvironment EnvironmentOf(char environment) {
    switch (environment) {
        case 'l':
        case 'L':
            return TEnvironment::Linux;
        case 'w':
        case 'W':
            return TEnvironment::Windows;
        case 'm':
        case 'o':
            return TEnvironment::MacOs;
        default:
            return TEnvironment::Unknown;
    }
}
