// SPDX-License-Identifier: MIT
#include "games/ArmaTags.h"

#include <charconv>
#include <system_error>

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number that is the whole text: digits only for the unsigned kinds, an optional
// minus sign for the signed ones (std::from_chars takes no plus sign nor blanks).
template <typename T>
std::optional<T> Number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> Flag(std::string_view text) {
    if (text == "t") {
        return true;
    }
    if (text == "f") {
        return false;
    }
    return std::nullopt;
}

// "<longitude>-<latitude>", each signed: the separator is the first '-' after the first digit.
std::optional<TArmaLongLat> LongLatOf(std::string_view text) {
    const std::size_t dash = text.find('-', 1);
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto longitude = Number<std::int32_t>(text.substr(0, dash));
    const auto latitude = Number<std::int32_t>(text.substr(dash + 1));
    if (!longitude || !latitude) {
        return std::nullopt;
    }
    return TArmaLongLat{*longitude, *latitude};
}

std::optional<std::string> TextOf(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::optional<char> PlatformOf(std::string_view text) {
    return text.size() == 1 ? std::optional<char>(text.front()) : std::nullopt;
}

// Sets the field `letter` names from `value` unless a tag set it before; false when the letter
// is not one of the page's or the value does not read.
template <typename T>
bool Keep(std::optional<T>& field, const std::optional<T>& value) {
    if (!value) {
        return false;
    }
    if (!field) {
        field = value;
    }
    return true;
}

bool ReadTag(TArmaTags& tags, char letter, std::string_view value) {
    switch (letter) {
        case 'b':
            return Keep(tags.BattlEye, Flag(value));
        case 'r':
            return Keep(tags.RequiredVersion, Number<unsigned>(value));
        case 'n':
            return Keep(tags.RequiredBuild, Number<unsigned>(value));
        case 's':
            return Keep(tags.ServerState, Number<unsigned>(value));
        case 'i':
            return Keep(tags.Difficulty, Number<unsigned>(value));
        case 'm':
            return Keep(tags.EqualModRequired, Flag(value));
        case 'l':
            return Keep(tags.Locked, Flag(value));
        case 'v':
            return Keep(tags.VerifySignatures, Flag(value));
        case 'd':
            return Keep(tags.Dedicated, Flag(value));
        case 't':
            return Keep(tags.GameType, TextOf(value));
        case 'g':
            return Keep(tags.Language, Number<unsigned>(value));
        case 'c':
            return Keep(tags.LongLat, LongLatOf(value));
        case 'p':
            return Keep(tags.Platform, PlatformOf(value));
        case 'h':
            return Keep(tags.LoadedContentHash, TextOf(value));
        case 'o':
            return Keep(tags.Country, TextOf(value));
        case 'e':
            return Keep(tags.TimeLeft, Number<unsigned>(value));
        case 'j':
            return Keep(tags.Param1, Number<std::int32_t>(value));
        case 'k':
            return Keep(tags.Param2, Number<std::int32_t>(value));
        case 'f':
            return Keep(tags.AllowedFilePatching, Number<unsigned>(value));
        default:
            return false;
    }
}

}  // namespace

// Bohemia's "Arma 3: STEAMWORKSquery", the game tags: "<letter><value>" joined by commas, as in
// "bt,r182,n0,s7,i3,mf,lf,vt,dt,trpg,g65545,hca42103d,f0,c-2147483648--2147483648,pw,e15,j0,k0,".
TArmaTags ReadArmaTags(std::string_view keywords) {
    TArmaTags tags;
    while (!keywords.empty()) {
        const std::size_t comma = keywords.find(',');
        const std::string_view tag = Trimmed(keywords.substr(0, comma));
        keywords =
            comma == std::string_view::npos ? std::string_view() : keywords.substr(comma + 1);
        if (tag.empty()) {
            continue;
        }
        if (!ReadTag(tags, tag.front(), tag.substr(1))) {
            tags.Unread.emplace_back(tag);
        }
    }
    return tags;
}
