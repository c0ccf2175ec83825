// SPDX-License-Identifier: MIT
#include "games/GameTable.h"

#include <algorithm>
#include <array>

namespace {

using K = TAppIdKind;
using R = TQueryPortRule;

// Each game's ids: the game's own first (what its information replies carry), then its dedicated
// server's (the id SteamCMD installs it by).

// Valve's games. Their ids: the Valve Developer Community's "Steam Application IDs" and
// "Dedicated Servers List"; their port: 27015, answered on the same port (the Valve Developer
// Community's "Server queries").
constexpr TAppId kCs2[] = {{730, K::Game}};
// CS2 took id 730 in 2023; CS:GO's legacy servers are known here by their server tool's id.
constexpr TAppId kCsgo[] = {{740, K::DedicatedServer}};
constexpr TAppId kCss[] = {{240, K::Game}, {232330, K::DedicatedServer}};
constexpr TAppId kCs16[] = {{10, K::Game}};
constexpr TAppId kCzero[] = {{80, K::Game}};
constexpr TAppId kTf2[] = {{440, K::Game}, {232250, K::DedicatedServer}};
constexpr TAppId kGmod[] = {{4000, K::Game}, {4020, K::DedicatedServer}};
constexpr TAppId kL4d[] = {{500, K::Game}, {222840, K::DedicatedServer}};
constexpr TAppId kL4d2[] = {{550, K::Game}, {222860, K::DedicatedServer}};
constexpr TAppId kHl2dm[] = {{320, K::Game}, {232370, K::DedicatedServer}};
constexpr TAppId kDods[] = {{300, K::Game}, {232290, K::DedicatedServer}};
// New World Interactive's "Insurgency" (2014): a Source game, same port.
constexpr TAppId kInsurgency[] = {{222880, K::Game}, {237410, K::DedicatedServer}};
// Insurgency: Sandstorm, New World Interactive's server admin guide: Port 27102, QueryPort 27131.
constexpr TAppId kSandstorm[] = {{581320, K::Game}, {581330, K::DedicatedServer}};
// Rust: Facepunch's notice of November 2022 (quoted by hostez.io's knowledge base, "How Rust's
// move from Raknet to Steam Query port will affect Rust Dedicated Servers"): without
// -queryport, the game port + 1 or the RCON port + 1, whichever is larger; with the default RCON
// port 28016 that is 28017 (LinuxGSM's "Ports" page lists 28015 game, 28017 query).
constexpr TAppId kRust[] = {{252490, K::Game}, {258550, K::DedicatedServer}};
// ARK: Survival Evolved, the ARK wiki's "Dedicated server setup": Port 7777, QueryPort 27015.
constexpr TAppId kArk[] = {{346110, K::Game}, {376030, K::DedicatedServer}};
// DayZ: CubeCoders' "DayZ Server Guide": game port 2302, query port 27016 (steamQueryPort),
// server 223350.
constexpr TAppId kDayz[] = {{221100, K::Game}, {223350, K::DedicatedServer}};
// Arma 3: Bohemia's "Arma 3: Dedicated Server": game port 2302, Steam queries on 2303.
constexpr TAppId kArma3[] = {{107410, K::Game}, {233780, K::DedicatedServer}};
// Arma Reforger: Bohemia's "Arma Reforger: Server Config": bindPort 2001, a2s port 17777.
constexpr TAppId kReforger[] = {{1874880, K::Game}, {1874900, K::DedicatedServer}};
// Squad: the server's launch line as Offworld documents it (and docx.squadovo.cn's "Server
// configuration"): Port=7787 QueryPort=27165.
constexpr TAppId kSquad[] = {{393380, K::Game}, {403240, K::DedicatedServer}};
// Valheim: Iron Gate's "Valheim Dedicated Server Manual": port 2456, queries on port + 1.
constexpr TAppId kValheim[] = {{892970, K::Game}, {896660, K::DedicatedServer}};
// Conan Exiles: Funcom's dedicated server guide: game port 7777, query port 27015.
constexpr TAppId kConan[] = {{440900, K::Game}, {443030, K::DedicatedServer}};
// 7 Days to Die: The Fun Pimps' serverconfig.xml: ServerPort 26900, queries on the same port.
constexpr TAppId k7dtd[] = {{251570, K::Game}, {294420, K::DedicatedServer}};
// Unturned: unturned.info's "Port Forwarding": 27015 for game traffic, 27016 for server list
// queries (Port and Port + 1); the server tool's id 1110390 from Smartly Dressed Games' "Server
// Hosting".
constexpr TAppId kUnturned[] = {{304930, K::Game}, {1110390, K::DedicatedServer}};
// Space Engineers: Keen's "Dedicated Servers" page (DS id 298740); server port 27016, which
// answers the queries.
constexpr TAppId kSpaceEngineers[] = {{244850, K::Game}, {298740, K::DedicatedServer}};
// Project Zomboid: the PZwiki's "Dedicated server": DefaultPort 16261, queries on it too.
constexpr TAppId kZomboid[] = {{108600, K::Game}, {380870, K::DedicatedServer}};
// V Rising: Stunlock's "V Rising Dedicated Server Instructions": Port 9876, QueryPort 9877.
constexpr TAppId kVrising[] = {{1604030, K::Game}, {1829350, K::DedicatedServer}};
// Killing Floor 2: Tripwire's wiki, "Dedicated Server (KF2)": game port 7777, query 27015.
constexpr TAppId kKf2[] = {{232090, K::Game}, {232130, K::DedicatedServer}};
// Mordhau: the Mordhau wiki's "Server Hosting": Port 7777, QueryPort 27015.
constexpr TAppId kMordhau[] = {{629760, K::Game}, {629800, K::DedicatedServer}};
// The Forest: Endnight's dedicated server settings: serverGamePort 27015, serverQueryPort 27016.
constexpr TAppId kTheForest[] = {{242760, K::Game}, {556450, K::DedicatedServer}};
// Enshrouded: Keen's server documentation: gamePort 15636, queryPort 15637.
constexpr TAppId kEnshrouded[] = {{1203220, K::Game}, {2278520, K::DedicatedServer}};

constexpr std::array kGames = {
    TGame{"cs2", "Counter-Strike 2", kCs2, 27015, R::SamePort, 27015},
    TGame{"csgo", "Counter-Strike: Global Offensive", kCsgo, 27015, R::SamePort, 27015},
    TGame{"css", "Counter-Strike: Source", kCss, 27015, R::SamePort, 27015},
    TGame{"cs16", "Counter-Strike", kCs16, 27015, R::SamePort, 27015},
    TGame{"czero", "Counter-Strike: Condition Zero", kCzero, 27015, R::SamePort, 27015},
    TGame{"tf2", "Team Fortress 2", kTf2, 27015, R::SamePort, 27015},
    TGame{"gmod", "Garry's Mod", kGmod, 27015, R::SamePort, 27015},
    TGame{"l4d", "Left 4 Dead", kL4d, 27015, R::SamePort, 27015},
    TGame{"l4d2", "Left 4 Dead 2", kL4d2, 27015, R::SamePort, 27015},
    TGame{"hl2dm", "Half-Life 2: Deathmatch", kHl2dm, 27015, R::SamePort, 27015},
    TGame{"dods", "Day of Defeat: Source", kDods, 27015, R::SamePort, 27015},
    TGame{"insurgency", "Insurgency", kInsurgency, 27015, R::SamePort, 27015},
    TGame{"sandstorm", "Insurgency: Sandstorm", kSandstorm, 27102, R::Fixed, 27131},
    TGame{"rust", "Rust", kRust, 28015, R::Fixed, 28017},
    TGame{"ark", "ARK: Survival Evolved", kArk, 7777, R::Fixed, 27015},
    TGame{"dayz", "DayZ", kDayz, 2302, R::Fixed, 27016},
    TGame{"arma3", "Arma 3", kArma3, 2302, R::GamePortPlusOne, 2303},
    TGame{"reforger", "Arma Reforger", kReforger, 2001, R::Fixed, 17777},
    TGame{"squad", "Squad", kSquad, 7787, R::Fixed, 27165},
    TGame{"valheim", "Valheim", kValheim, 2456, R::GamePortPlusOne, 2457},
    TGame{"conan", "Conan Exiles", kConan, 7777, R::Fixed, 27015},
    TGame{"7dtd", "7 Days to Die", k7dtd, 26900, R::SamePort, 26900},
    TGame{"unturned", "Unturned", kUnturned, 27015, R::GamePortPlusOne, 27016},
    TGame{"spaceengineers", "Space Engineers", kSpaceEngineers, 27016, R::SamePort, 27016},
    TGame{"zomboid", "Project Zomboid", kZomboid, 16261, R::SamePort, 16261},
    TGame{"vrising", "V Rising", kVrising, 9876, R::GamePortPlusOne, 9877},
    TGame{"kf2", "Killing Floor 2", kKf2, 7777, R::Fixed, 27015},
    TGame{"mordhau", "Mordhau", kMordhau, 7777, R::Fixed, 27015},
    TGame{"theforest", "The Forest", kTheForest, 27015, R::Fixed, 27016},
    TGame{"enshrouded", "Enshrouded", kEnshrouded, 15636, R::GamePortPlusOne, 15637},
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

std::span<const TGame> Games() {
    return kGames;
}

const TGame* GameByAppId(std::uint32_t appId) {
    for (const TGame& game : kGames) {
        for (const TAppId& id : game.AppIds) {
            if (id.Id == appId) {
                return &game;
            }
        }
    }
    return nullptr;
}

const TGame* GameByShortName(std::string_view name) {
    for (const TGame& game : kGames) {
        if (SameName(game.ShortName, name)) {
            return &game;
        }
    }
    return nullptr;
}

std::vector<TQueryPortHint> QueryPortHints(std::uint16_t port) {
    std::vector<TQueryPortHint> hints;
    const bool someQueryPort =
        std::ranges::any_of(kGames, [port](const TGame& game) { return game.QueryPort == port; });
    if (someQueryPort) {
        return hints;
    }
    for (const TGame& game : kGames) {
        if (game.GamePort == port) {
            hints.push_back(TQueryPortHint{&game, game.QueryPort});
        }
    }
    return hints;
}
