// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Arma 3's game tags: its information reply's keywords are a comma separated list of tags, each
// one letter and a value ("bt,r182,n0,s7,i3,..."), listed on Bohemia's "Arma 3: STEAMWORKSquery"
// page. Each field is absent when its tag is not there or its value cannot be read; the keywords
// as sent stay in TServerInfo::Keywords.

// The longitude and latitude tag ("c-2147483648--2147483648" where the server has none).
struct TArmaLongLat {
    std::int32_t Longitude = 0;
    std::int32_t Latitude = 0;
    bool operator==(const TArmaLongLat&) const = default;
};

struct TArmaTags {
    std::optional<bool> BattlEye;                  // b: t or f
    std::optional<unsigned> RequiredVersion;       // r: the version times 100 (182 is 1.82)
    std::optional<unsigned> RequiredBuild;         // n
    std::optional<unsigned> ServerState;           // s: 7 is playing
    std::optional<unsigned> Difficulty;            // i
    std::optional<bool> EqualModRequired;          // m
    std::optional<bool> Locked;                    // l
    std::optional<bool> VerifySignatures;          // v
    std::optional<bool> Dedicated;                 // d
    std::optional<std::string> GameType;           // t: "coop", "rpg", ...
    std::optional<unsigned> Language;              // g: 65545 is English
    std::optional<TArmaLongLat> LongLat;           // c
    std::optional<char> Platform;                  // p: 'w' Windows, 'l' Linux
    std::optional<std::string> LoadedContentHash;  // h: hex digits as sent
    std::optional<std::string> Country;            // o
    std::optional<unsigned> TimeLeft;              // e: minutes
    std::optional<std::int32_t> Param1;            // j
    std::optional<std::int32_t> Param2;            // k
    std::optional<unsigned> AllowedFilePatching;   // f: 0 none, 1 headless clients, 2 all
    // Tags of another letter, or whose value does not read, as sent.
    std::vector<std::string> Unread;

    bool operator==(const TArmaTags&) const = default;
};

// Reads the keywords of an Arma 3 server (application id 107410). A letter's first readable tag
// counts; blanks around a tag are not part of it. Pure.
TArmaTags ReadArmaTags(std::string_view keywords);
