// SPDX-License-Identifier: MIT
#include "stand-in/GameReplies.h"

#include <algorithm>
#include <array>

#include "stand-in/ReplyWriter.h"

namespace {

constexpr std::array kGames = {
    TStandInGameName{"arma3", "Arma 3", TStandInGame::Arma3},
    TStandInGameName{"dayz", "DayZ", TStandInGame::DayZ},
    TStandInGameName{"rust", "Rust", TStandInGame::Rust},
    TStandInGameName{"ship", "The Ship", TStandInGame::Ship},
    TStandInGameName{"valheim", "Valheim", TStandInGame::Valheim},
    TStandInGameName{"conan", "Conan Exiles", TStandInGame::Conan},
};

// Steam's application ids of the games' clients, as their information replies carry them.
constexpr std::uint32_t kArma3Id = 107410;
constexpr std::uint32_t kDayZId = 221100;
constexpr std::uint32_t kRustId = 252490;
constexpr std::uint32_t kShipId = 2400;
constexpr std::uint32_t kValheimId = 892970;
constexpr std::uint32_t kConanId = 440900;

// Rule values are short in Steam's server interface; a blob goes out in chunks of this size.
constexpr std::size_t kChunkSize = 127;

// The 'I' reply of a game's server: the fields of an ordinary reply, The Ship's three bytes after
// the anti-cheat byte, and the extra data (flag bits 0x80 game port, 0x10 Steam id, 0x20
// keywords, 0x01 game id, in that order).
struct TGameInfo {
    std::string Name;
    std::string Map;
    std::string Folder;
    std::string Game;
    std::uint32_t AppId = 0;  // the reply's field holds its low 16 bits
    std::uint8_t Players = 0;
    std::uint8_t MaxPlayers = 0;
    std::uint8_t Bots = 0;
    char Environment = 'l';
    std::optional<std::array<std::uint8_t, 3>> Ship;  // mode, witnesses, duration
    std::string Version;
    std::uint16_t GamePort = 0;
    std::optional<std::string> Keywords;
    bool WithGameId = false;  // the whole id in the game id's low 24 bits
};

// The fields every game's reply sets; the rest as each game sends them.
TGameInfo BaseInfo(std::string_view name, std::string_view map, std::string_view folder,
                   std::string_view game, std::uint32_t appId, unsigned players,
                   unsigned maxPlayers, char environment) {
    TGameInfo info;
    info.Name = name;
    info.Map = map;
    info.Folder = folder;
    info.Game = game;
    info.AppId = appId;
    // The bytes hold the low 8 bits of each count, as servers with more players send them.
    info.Players = static_cast<std::uint8_t>(players & 0xFF);
    info.MaxPlayers = static_cast<std::uint8_t>(maxPlayers & 0xFF);
    info.Environment = environment;
    return info;
}

std::string InfoReply(const TGameInfo& game) {
    TFixtureInfo info;
    info.Name = game.Name;
    info.Map = game.Map;
    info.Folder = game.Folder;
    info.Game = game.Game;
    info.AppId = static_cast<std::uint16_t>(game.AppId & 0xFFFF);
    info.Players = game.Players;
    info.MaxPlayers = game.MaxPlayers;
    info.Bots = game.Bots;
    info.Environment = game.Environment;
    info.Ship = game.Ship;
    info.Version = game.Version;
    info.GamePort = game.GamePort;
    info.SteamId = 0x01100001'0A2B3C4DULL;  // a game server's id
    info.Keywords = game.Keywords;
    if (game.WithGameId) {
        info.GameId = game.AppId;
    }
    return MakeModernReply(info);
}

std::vector<std::pair<std::string, std::string>> WithChunks(
    const TStandInBlob& blob, std::vector<std::pair<std::string, std::string>> plain) {
    std::vector<std::pair<std::string, std::string>> rules =
        BohemiaChunkRules(EscapeBohemiaBlob(WriteBohemiaBlob(blob)), kChunkSize);
    rules.insert(rules.end(), plain.begin(), plain.end());
    return rules;
}

// Arma 3: its game tags in the keywords (Bohemia's "Arma 3: STEAMWORKSquery": BattlEye off,
// required version 2.18, build 0, state 1, difficulty 1, no equal mods, not locked, signatures
// verified, dedicated, a coop mission, English, a content hash, no file patching, no place,
// Windows, no time left, the two parameters 0), its blob in chunks, then its plain rules.
TGameReplies Arma3Replies() {
    TGameInfo info = BaseInfo("Ostrevan sample: Arma 3 coop", "Altis", "Arma3", "Escape from Altis",
                              kArma3Id, 7, 40, 'w');
    info.Version = "2.18.152405";
    info.GamePort = 2302;
    info.Keywords =
        "bf,r218,n0,s1,i1,mf,lf,vt,dt,tcoop,g65545,hca42103d,f0,c-2147483648--2147483648,pw,e0,"
        "j0,k0,";
    info.WithGameId = true;
    return {InfoReply(info),
            MakePlayersReply({{"Miller", 12, 3012.5F}, {"Kerry", 7, 2875.0F}, {"", 0, 14.0F}}),
            MakeRulesReply(WithChunks(*StandInBlob(TStandInGame::Arma3), {}))};
}

// DayZ: its blob in the packing before 1.26 (no difficulty), then the plain rules its servers
// list.
TGameReplies DayZReplies() {
    TGameInfo info =
        BaseInfo("Ostrevan sample: DayZ", "chernarusplus", "dayz", "DayZ", kDayZId, 12, 60, 'w');
    info.Version = "1.25.158593";
    info.GamePort = 2302;
    info.Keywords = "battleye,no3rd,privHive,etm4.000000,entm2.000000,1.25.158593";
    info.WithGameId = true;
    return {
        InfoReply(info), MakePlayersReply({{"Survivor", 0, 5230.0F}, {"Bandit", 0, 640.75F}}),
        MakeRulesReply(WithChunks(*StandInBlob(TStandInGame::DayZ), {{"allowedBuild", "0"},
                                                                     {"dedicated", "1"},
                                                                     {"island", "chernarusplus"},
                                                                     {"language", "65545"},
                                                                     {"platform", "win"},
                                                                     {"requiredBuild", "0"},
                                                                     {"requiredVersion", "125"},
                                                                     {"timeLeft", "15"}}))};
}

// Rust: 280 players of 300, which its bytes cannot hold (they wrap to 24 and 44): the keywords'
// tags carry them (mp the maximum, cp the current count, qp the queue).
TGameReplies RustReplies() {
    TGameInfo info =
        BaseInfo("Ostrevan sample: Rust", "Procedural Map", "rust", "Rust", kRustId, 280, 300, 'l');
    info.Version = "2551";
    info.GamePort = 28015;
    info.Keywords = "mp300,cp280,qp0,v2551,born1734048000,gmrust,cs1";
    info.WithGameId = true;
    return {InfoReply(info), MakePlayersReply({{"scrap", 3, 5402.0F}, {"naked", 0, 61.5F}}),
            MakeRulesReply({{"description_0", "Ostrevan sample server, weekly wipe."},
                            {"world.seed", "1337"},
                            {"world.size", "3500"},
                            {"pve", "False"}})};
}

// The Ship: mode (0 hunt), witnesses and duration after the anti-cheat byte, and its players'
// deaths and money after the players.
TGameReplies ShipReplies() {
    TGameInfo info =
        BaseInfo("Ostrevan sample: The Ship", "batavier", "ship", "The Ship", kShipId, 2, 16, 'w');
    info.Ship = std::array<std::uint8_t, 3>{0, 2, 3};
    info.Version = "1.0.0.4";
    info.GamePort = 27015;
    TReplyWriter players;
    players.Raw(MakePlayersReply({{"Hunter", 5, 900.0F}, {"Quarry", 2, 850.5F}}));
    //   { deaths(4) money(4) } for each player
    players.Int32(1).Int32(2500).Int32(4).Int32(750);
    return {InfoReply(info), players.Bytes(),
            MakeRulesReply({{"mp_friendlyfire", "0"}, {"mp_timelimit", "30"}})};
}

// Valheim: an id past 16 bits, whole only in the extra data's game id; no rules.
TGameReplies ValheimReplies() {
    TGameInfo info = BaseInfo("Ostrevan sample: Valheim", "Ostrevan", "valheim", "Valheim",
                              kValheimId, 3, 10, 'l');
    info.Version = "0.219.16";
    info.GamePort = 2456;
    info.Keywords = "0.219.16";
    info.WithGameId = true;
    return {InfoReply(info),
            MakePlayersReply({{"Viking", 0, 1200.0F}, {"Dverger", 0, 300.0F}, {"", 0, 12.0F}}),
            MakeRulesReply({})};
}

// Conan Exiles: a rule whose value runs over several lines.
TGameReplies ConanReplies() {
    TGameInfo info =
        BaseInfo("Ostrevan sample: Conan Exiles", "/Game/Maps/ConanSandbox/ConanSandbox",
                 "ConanSandbox", "Conan Exiles", kConanId, 5, 40, 'w');
    info.Version = "3.0.1";
    info.GamePort = 7777;
    info.WithGameId = true;
    return {InfoReply(info),
            MakePlayersReply({{"Exile", 0, 4200.0F}, {"Thrall master", 0, 180.0F}}),
            MakeRulesReply(
                {{"ServerMessageOfTheDay_s", "Welcome, exile!\nNo raids before 18:00.\nBe kind."},
                 {"Su_s", "3.0.1"},
                 {"S0_i", "40"}})};
}

}  // namespace

std::span<const TStandInGameName> StandInGames() {
    return kGames;
}

std::optional<TStandInGame> StandInGameByName(std::string_view name) {
    for (const TStandInGameName& game : kGames) {
        if (game.Name == name) {
            return game.Game;
        }
    }
    return std::nullopt;
}

std::string_view StandInGameDisplayName(TStandInGame game) {
    for (const TStandInGameName& row : kGames) {
        if (row.Game == game) {
            return row.DisplayName;
        }
    }
    return {};
}

std::optional<TStandInBlob> StandInBlob(TStandInGame game) {
    switch (game) {
        case TStandInGame::Arma3:
            // Karts (0x0001) and Apex (0x0010) owned; difficulty: level 3, AI 2, third person
            // view, crosshair. The hashes hold 00, 01 and FF, the bytes that go out escaped.
            return TStandInBlob{
                3,
                0,
                0x0011,
                {0x12345678, 0x7FFF0001},
                0x0193,
                {{"Arma 3 Apex", 395180, 3, true, 0xDEADBEEF},
                 {"CBA_A3", 450814997, 4, false, 0x44332211},
                 {"ace", 463939057, 4, false, 0x00FF0100},
                 {"Enhanced Movement", 333310405, 4, false, 0x5A5A5A5A},
                 {"Task Force Arrowhead Radio (BETA!!!)", 894678801, 4, false, 0x01010101},
                 {"RHSUSAF", 843577117, 4, false, 0xFFFFFFFF},
                 {"Zeus Enhanced", 1779063631, 4, false, 0x0BADF00D}},
                {"a3", "cba_v3", "ace_3", "rhsusaf"},
            };
        case TStandInGame::DayZ:
            // A mod of the workshop's early days, whose id fits 2 bytes, among ids of 4 and a
            // DLC's of 3.
            return TStandInBlob{
                1,
                0,
                0,
                {},
                std::nullopt,
                {{"Namalsk Island", 2289456201, 4, false, 0x5F7C8B9A},
                 {"Livonia DLC", 1151700, 3, true, 0x3A82E223},
                 {"Old Tools", 40123, 2, false, 0x00010203},
                 {"CF", 1559212036, 4, false, 0xFF00FF00}},
                {"dayz", "sumrak", "CrimsonZamboni"},
            };
        default:
            return std::nullopt;
    }
}

//   version(1) overflow(1) dlcFlags(2)  Arma 3 only: difficulty(2)  { dlcHash(4) } per flag
//   modCount(1) { hash(4) idLength(1: length | 0x10 DLC) id(LE) nameLength(1) name }
//   signatureCount(1) { length(1) name }
std::string WriteBohemiaBlob(const TStandInBlob& blob) {
    TReplyWriter out;
    out.Byte(blob.Version).Byte(blob.Overflow).UInt16(blob.DlcFlags);
    if (blob.Difficulty) {
        out.UInt16(*blob.Difficulty);
    }
    for (const std::uint32_t hash : blob.DlcHashes) {
        out.UInt32(hash);
    }
    out.Byte(static_cast<std::uint8_t>(blob.Mods.size()));
    for (const TStandInMod& mod : blob.Mods) {
        out.UInt32(mod.Hash).Byte(static_cast<std::uint8_t>(mod.IdLength | (mod.IsDlc ? 0x10 : 0)));
        for (std::size_t i = 0; i < mod.IdLength; ++i) {
            out.Byte(static_cast<std::uint8_t>((mod.WorkshopId >> (8 * i)) & 0xFF));
        }
        out.Byte(static_cast<std::uint8_t>(mod.Name.size())).Raw(mod.Name);
    }
    out.Byte(static_cast<std::uint8_t>(blob.Signatures.size()));
    for (const std::string& signature : blob.Signatures) {
        out.Byte(static_cast<std::uint8_t>(signature.size())).Raw(signature);
    }
    return out.Bytes();
}

std::string EscapeBohemiaBlob(std::string_view blob) {
    std::string escaped;
    escaped.reserve(blob.size() + blob.size() / 8);
    for (const char byte : blob) {
        switch (static_cast<std::uint8_t>(byte)) {
            case 0x01:
                escaped.append("\x01\x01", 2);
                break;
            case 0x00:
                escaped.append("\x01\x02", 2);
                break;
            case 0xFF:
                escaped.append("\x01\x03", 2);
                break;
            default:
                escaped.push_back(byte);
        }
    }
    return escaped;
}

std::vector<std::pair<std::string, std::string>> BohemiaChunkRules(std::string_view escaped,
                                                                   std::size_t chunkSize) {
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start < escaped.size()) {
        std::size_t size = std::min(chunkSize, escaped.size() - start);
        // An escape's two bytes stay in one chunk: count the 01s before the cut's end, and an
        // odd run ending there would part one from its code.
        std::size_t run = 0;
        while (run < size && escaped[start + size - 1 - run] == '\x01') {
            ++run;
        }
        if (run % 2 == 1 && start + size < escaped.size()) {
            // The escape goes whole into the next chunk, or into this one when it is one byte.
            size = size > 1 ? size - 1 : 2;
        }
        values.emplace_back(escaped.substr(start, size));
        start += size;
    }
    std::vector<std::pair<std::string, std::string>> rules;
    for (std::size_t i = 0; i < values.size(); ++i) {
        rules.emplace_back(std::string{static_cast<char>(i + 1), static_cast<char>(values.size())},
                           values[i]);
    }
    return rules;
}

TGameReplies MakeGameReplies(TStandInGame game) {
    switch (game) {
        case TStandInGame::Arma3:
            return Arma3Replies();
        case TStandInGame::DayZ:
            return DayZReplies();
        case TStandInGame::Rust:
            return RustReplies();
        case TStandInGame::Ship:
            return ShipReplies();
        case TStandInGame::Valheim:
            return ValheimReplies();
        case TStandInGame::Conan:
            return ConanReplies();
    }
    return {};
}
