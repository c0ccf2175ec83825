// SPDX-License-Identifier: MIT
// Decoding of information replies into typed fields: both layouts, the extra data, every cut.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ReplyTestData.h"
#include "query/ServerInfo.h"
#include "stand-in/ReplyWriter.h"

// Field names in failure messages (found by argument-dependent lookup, hence not in the
// anonymous namespace).
void PrintTo(TInfoField field, std::ostream* out) {
    // The enumerator's number is the index, so the names stand in the order of TInfoField,
    // starting with Header at 0. A field inserted in the middle of the enum needs its name at the
    // same place here, or each later field is reported under its neighbour's name.
    static constexpr const char* kNames[] = {
        "Header", "Address",   "Protocol",   "Name",    "Map",        "Folder",      "Game",
        "AppId",  "Players",   "MaxPlayers", "Bots",    "ServerType", "Environment", "Visibility",
        "Mod",    "AntiCheat", "ShipData",   "Version", "ExtraData",
    };
    *out << kNames[static_cast<int>(field)];
}

namespace {

// Every field of `actual` against `expected`, each reported by name.
void ExpectSameInfo(const TServerInfo& actual, const TServerInfo& expected) {
    // The check is EXPECT and not ASSERT, so one wrong field doesn't hide the others and a failure
    // lists each mismatch. Fields that a reply may lack are optionals: a value of 0 and an absent
    // value compare unequal, which is what the prefix tests depend on.
    const auto same = [](const auto& got, const auto& want, const char* name) {
        EXPECT_EQ(got, want) << "field " << name;
    };
    same(actual.Format, expected.Format, "Format");
    same(actual.Type, expected.Type, "Type");
    same(actual.Address, expected.Address, "Address");
    same(actual.Protocol, expected.Protocol, "Protocol");
    same(actual.Name, expected.Name, "Name");
    same(actual.Map, expected.Map, "Map");
    same(actual.Folder, expected.Folder, "Folder");
    same(actual.Game, expected.Game, "Game");
    same(actual.AppIdField, expected.AppIdField, "AppIdField");
    same(actual.AppId, expected.AppId, "AppId");
    same(actual.Players, expected.Players, "Players");
    same(actual.MaxPlayers, expected.MaxPlayers, "MaxPlayers");
    same(actual.Bots, expected.Bots, "Bots");
    same(actual.ServerType, expected.ServerType, "ServerType");
    same(actual.Environment, expected.Environment, "Environment");
    same(actual.Visibility, expected.Visibility, "Visibility");
    same(actual.Mod, expected.Mod, "Mod");
    // Presence is asserted before the members are read, because dereferencing an empty optional is
    // undefined. A failed ASSERT returns from this function alone, skipping the comparisons below
    // it, while the calling test goes on. If both sides lack the block, there is nothing more to
    // compare.
    ASSERT_EQ(actual.ModInfo.has_value(), expected.ModInfo.has_value()) << "field ModInfo";
    if (expected.ModInfo) {
        same(actual.ModInfo->Link, expected.ModInfo->Link, "ModInfo.Link");
        same(actual.ModInfo->DownloadLink, expected.ModInfo->DownloadLink, "ModInfo.DownloadLink");
        same(actual.ModInfo->Version, expected.ModInfo->Version, "ModInfo.Version");
        same(actual.ModInfo->Size, expected.ModInfo->Size, "ModInfo.Size");
        same(actual.ModInfo->Type, expected.ModInfo->Type, "ModInfo.Type");
        same(actual.ModInfo->OwnDll, expected.ModInfo->OwnDll, "ModInfo.OwnDll");
    }
    same(actual.AntiCheat, expected.AntiCheat, "AntiCheat");
    // Same guard as for ModInfo: the members of Ship may be read only once both sides are known to
    // hold it.
    ASSERT_EQ(actual.Ship.has_value(), expected.Ship.has_value()) << "field Ship";
    if (expected.Ship) {
        same(actual.Ship->Mode, expected.Ship->Mode, "Ship.Mode");
        same(actual.Ship->Witnesses, expected.Ship->Witnesses, "Ship.Witnesses");
        same(actual.Ship->Duration, expected.Ship->Duration, "Ship.Duration");
    }
    same(actual.Version, expected.Version, "Version");
    same(actual.ExtraDataFlag, expected.ExtraDataFlag, "ExtraDataFlag");
    same(actual.GamePort, expected.GamePort, "GamePort");
    same(actual.SteamId, expected.SteamId, "SteamId");
    same(actual.RelayPort, expected.RelayPort, "RelayPort");
    same(actual.RelayName, expected.RelayName, "RelayName");
    same(actual.Keywords, expected.Keywords, "Keywords");
    same(actual.GameId, expected.GameId, "GameId");
    same(actual.EndedAt, expected.EndedAt, "EndedAt");
    // The backstop: a field added to TServerInfo and not to the list above still counts.
    EXPECT_TRUE(actual == expected) << "a field not listed above differs";
}

// One field of a golden reply: its bytes, what it decodes to, and the field a reply cut before
// its end lacks. A trailing field that a reply may leave out is `Optional`: a reply that ends
// right before it is whole.
struct TGoldenField {
    // Several entries in a row may share one field, as the parts of the extra data do. A cut in
    // any of them is then reported under that same name.
    TInfoField Field;
    // Kept as a std::string with its length, since most replies hold 00 bytes that would end a C
    // string early.
    std::string Bytes;
    // Sets just the values this entry adds and leaves the rest of the info alone, so running the
    // entries in order builds up the decoded reply step by step.
    std::function<void(TServerInfo&)> Decoded;
    bool Optional = false;
};

// Entries must stand in the order of the bytes on the wire: both methods walk them from the front,
// and an entry's offset is the summed size of those before it. The offsets noted beside the
// entries below follow from that sum and have to be renumbered when an entry changes length.
struct TGoldenReply {
    const char* Name;
    std::vector<TGoldenField> Fields;

    // Joins the entries in order, so the bytes sent to the decoder and the values expected from it
    // come from one table and can't drift apart.
    std::string Bytes() const {
        std::string bytes;
        for (const TGoldenField& field : Fields) {
            bytes += field.Bytes;
        }
        return bytes;
    }

    // What the first `length` bytes decode to: the fields they hold whole, and the first one
    // they lack.
    TServerInfo DecodedPrefix(std::size_t length) const {
        // Starts from a default info, where the fields are absent, and applies entries as long as
        // they end within `length`. For kCurrentWithExtraData and length 7, the header ends at 5
        // and the protocol at 6, so both are applied; the name would end at 12, so EndedAt becomes
        // Name.
        TServerInfo info;
        std::size_t end = 0;
        for (const TGoldenField& field : Fields) {
            end += field.Bytes.size();
            if (end > length) {
                // The subtraction gives the entry's start. In kCurrentWithExtraData the extra data
                // flag covers byte 50: at length 50 its end is 51 and its start is 50, so the
                // reply counts as whole and EndedAt stays absent. At length 51 the flag is held,
                // but the game port it announces is not, and that entry isn't optional, so EndedAt
                // becomes ExtraData.
                const bool leftOut = field.Optional && end - field.Bytes.size() == length;
                if (!leftOut) {
                    info.EndedAt = field.Field;
                }
                // The walk stops at the first entry that doesn't fit, whether it was cut or left
                // out, since the ones after it start even later.
                break;
            }
            field.Decoded(info);
        }
        return info;
    }
};

// GoogleTest prints a parameter through this overload. Without it, the raw bytes of the object
// would be dumped into failure messages.
void PrintTo(const TGoldenReply& reply, std::ostream* out) {
    *out << reply.Name;
}

// A current 'I' reply with every extra data field.
const TGoldenReply kCurrentWithExtraData{
    "current_with_extra_data",
    {
        {TInfoField::Header,
         Bytes("\xFF\xFF\xFF\xFFI"),  // 0: header, type
         [](TServerInfo& i) {
             // The four FF bytes and the type are one entry, so a reply cut after four bytes is
             // expected to have neither Format nor Type set, just like an empty one.
             i.Format = TInfoFormat::Current;
             i.Type = 'I';
         }},
        {TInfoField::Protocol, Bytes("\x11"), [](TServerInfo& i) { i.Protocol = 17; }},    // 5
        {TInfoField::Name, Bytes("Alpha\0"), [](TServerInfo& i) { i.Name = "Alpha"; }},    // 6
        {TInfoField::Map, Bytes("cp_well\0"), [](TServerInfo& i) { i.Map = "cp_well"; }},  // 12
        {TInfoField::Folder, Bytes("tf\0"), [](TServerInfo& i) { i.Folder = "tf"; }},      // 20
        {TInfoField::Game, Bytes("Team Fortress\0"),                                       // 23
         [](TServerInfo& i) { i.Game = "Team Fortress"; }},
        {TInfoField::AppId, Bytes("\xB8\x01"),  // 37: 440
         [](TServerInfo& i) {
             // Numbers are sent low byte first: B8 01 is 0x01B8, which is 440.
             i.AppIdField = 440;
             // AppId has to be right as soon as the two-byte field is read, because a prefix may
             // end before the game id. The game id entry at the end doesn't touch it, as its low
             // 24 bits are 440 again. A golden reply whose game id gives another number would have
             // to set AppId in that entry too.
             i.AppId = 440;
         }},
        {TInfoField::Players, Bytes("\x0D"), [](TServerInfo& i) { i.Players = 13; }},        // 39
        {TInfoField::MaxPlayers, Bytes("\x18"), [](TServerInfo& i) { i.MaxPlayers = 24; }},  // 40
        {TInfoField::Bots, Bytes("\x02"), [](TServerInfo& i) { i.Bots = 2; }},               // 41
        {TInfoField::ServerType, Bytes("d"), [](TServerInfo& i) { i.ServerType = 'd'; }},    // 42
        {TInfoField::Environment, Bytes("l"), [](TServerInfo& i) { i.Environment = 'l'; }},  // 43
        {TInfoField::Visibility, Bytes("\x01"), [](TServerInfo& i) { i.Visibility = 1; }},   // 44
        {TInfoField::AntiCheat, Bytes("\x01"), [](TServerInfo& i) { i.AntiCheat = 1; }},     // 45
        {TInfoField::Version, Bytes("7.1\0"), [](TServerInfo& i) { i.Version = "7.1"; }},    // 46
        {TInfoField::ExtraData, Bytes("\xF1"),  // 50: extra data flag, every bit
         [](TServerInfo& i) { i.ExtraDataFlag = 0xF1; }, true},
        {TInfoField::ExtraData, Bytes("\x87\x69"),  // 51: game port 27015
         [](TServerInfo& i) { i.GamePort = 27015; }},
        {TInfoField::ExtraData, Bytes("\x01\x00\x00\x00\x01\x00\x10\x01"),  // 53: steam id
         [](TServerInfo& i) { i.SteamId = 76561197960265729ULL; }},
        {TInfoField::ExtraData, Bytes("\x88\x69"),  // 61: relay port 27016
         [](TServerInfo& i) { i.RelayPort = 27016; }},
        {TInfoField::ExtraData, Bytes("relay\0"),  // 63: relay name
         [](TServerInfo& i) { i.RelayName = "relay"; }},
        {TInfoField::ExtraData, Bytes("alltalk,payload\0"),  // 69: keywords
         [](TServerInfo& i) { i.Keywords = "alltalk,payload"; }},
        {TInfoField::ExtraData, Bytes("\xB8\x01\x00\x00\x00\x00\x00\x00"),  // 85: game id 440
         [](TServerInfo& i) { i.GameId = 440; }},
    },
};

// The 'I' reply of the game with id 2400: three more bytes after the anti-cheat byte.
const TGoldenReply kCurrentShip{
    "current_ship",
    {
        {TInfoField::Header,
         Bytes("\xFF\xFF\xFF\xFFI"),  // 0: header, type
         [](TServerInfo& i) {
             i.Format = TInfoFormat::Current;
             i.Type = 'I';
         }},
        {TInfoField::Protocol, Bytes("\x07"), [](TServerInfo& i) { i.Protocol = 7; }},         // 5
        {TInfoField::Name, Bytes("Ship\0"), [](TServerInfo& i) { i.Name = "Ship"; }},          // 6
        {TInfoField::Map, Bytes("batavier\0"), [](TServerInfo& i) { i.Map = "batavier"; }},    // 11
        {TInfoField::Folder, Bytes("ship\0"), [](TServerInfo& i) { i.Folder = "ship"; }},      // 20
        {TInfoField::Game, Bytes("The Ship\0"), [](TServerInfo& i) { i.Game = "The Ship"; }},  // 25
        {TInfoField::AppId, Bytes("\x60\x09"),  // 34: 2400
         [](TServerInfo& i) {
             // 60 09 is 0x0960, or 2400. This value is what makes the decoder expect the ShipData
             // entry between the anti-cheat byte and the version.
             i.AppIdField = 2400;
             i.AppId = 2400;
         }},
        {TInfoField::Players, Bytes("\x04"), [](TServerInfo& i) { i.Players = 4; }},         // 36
        {TInfoField::MaxPlayers, Bytes("\x20"), [](TServerInfo& i) { i.MaxPlayers = 32; }},  // 37
        {TInfoField::Bots, Bytes("\x00"), [](TServerInfo& i) { i.Bots = 0; }},               // 38
        {TInfoField::ServerType, Bytes("l"), [](TServerInfo& i) { i.ServerType = 'l'; }},    // 39
        {TInfoField::Environment, Bytes("w"), [](TServerInfo& i) { i.Environment = 'w'; }},  // 40
        {TInfoField::Visibility, Bytes("\x00"), [](TServerInfo& i) { i.Visibility = 0; }},   // 41
        {TInfoField::AntiCheat, Bytes("\x00"), [](TServerInfo& i) { i.AntiCheat = 0; }},     // 42
        {TInfoField::ShipData, Bytes("\x01\x03\x0A"),  // 43: mode, witnesses, duration
         [](TServerInfo& i) {
             // The three bytes count as one unit. A reply cut at length 43, 44 or 45 has no Ship
             // at all, not a partly filled one, and EndedAt names ShipData; from length 46 on, all
             // three values are there.
             i.Ship = TShipData{1, 3, 10};
         }},
        {TInfoField::Version, Bytes("1.0 build 4\0"),  // 46
         [](TServerInfo& i) { i.Version = "1.0 build 4"; }},
    },
};

// An older 'm' reply with a mod block and the bots byte.
const TGoldenReply kOlderWithMod{
    "older_with_mod",
    {
        {TInfoField::Header,
         Bytes("\xFF\xFF\xFF\xFFm"),  // 0: header, type
         [](TServerInfo& i) {
             // Besides the type byte, this layout differs in order: an address comes first, there
             // is no app id, and the protocol follows the player counts instead of leading.
             i.Format = TInfoFormat::Older;
             i.Type = 'm';
         }},
        {TInfoField::Address, Bytes("192.0.2.7:7015\0"),  // 5
         [](TServerInfo& i) { i.Address = "192.0.2.7:7015"; }},
        {TInfoField::Name, Bytes("Dust\0"), [](TServerInfo& i) { i.Name = "Dust"; }},        // 20
        {TInfoField::Map, Bytes("de_dust2\0"), [](TServerInfo& i) { i.Map = "de_dust2"; }},  // 25
        {TInfoField::Folder, Bytes("cstrike\0"),
         [](TServerInfo& i) { i.Folder = "cstrike"; }},  // 34
        {TInfoField::Game, Bytes("Counter-Strike\0"),    // 42
         [](TServerInfo& i) { i.Game = "Counter-Strike"; }},
        {TInfoField::Players, Bytes("\x0A"), [](TServerInfo& i) { i.Players = 10; }},        // 57
        {TInfoField::MaxPlayers, Bytes("\x20"), [](TServerInfo& i) { i.MaxPlayers = 32; }},  // 58
        {TInfoField::Protocol, Bytes("\x2F"), [](TServerInfo& i) { i.Protocol = 47; }},      // 59
        {TInfoField::ServerType, Bytes("d"), [](TServerInfo& i) { i.ServerType = 'd'; }},    // 60
        {TInfoField::Environment, Bytes("w"), [](TServerInfo& i) { i.Environment = 'w'; }},  // 61
        {TInfoField::Visibility, Bytes("\x00"), [](TServerInfo& i) { i.Visibility = 0; }},   // 62
        {TInfoField::Mod, Bytes("\x01"), [](TServerInfo& i) { i.Mod = 1; }},                 // 63
        {TInfoField::Mod,
         Bytes("mod.example\0"     // 64: link
               "dl.example\0"      // 76: download link
               "\x00"              // 87: one 00 byte
               "\x02\x00\x00\x00"  // 88: mod version 2
               "\x00\x9E\xF7\x0A"  // 92: mod size 184000000
               "\x01"              // 96: type, multiplayer only
               "\x00"),            // 97: the game's own DLL
         [](TServerInfo& i) {
             // The 34 bytes from 64 to 97 are one unit. Any cut inside them leaves ModInfo absent
             // while Mod stays 1, and EndedAt is Mod for the block just as for the flag before it.
             // The size 00 9E F7 0A is 0x0AF79E00, or 184000000. The lone 00 byte at 87 has to be
             // stepped over, or the version would be read one byte too early.
             i.ModInfo = TModInfo{"mod.example", "dl.example", 2, 184000000, 1, 0};
         }},
        {TInfoField::AntiCheat, Bytes("\x01"), [](TServerInfo& i) { i.AntiCheat = 1; }},  // 98
        {TInfoField::Bots, Bytes("\x03"), [](TServerInfo& i) { i.Bots = 3; }, true},      // 99
    },
};

// Holds no state of its own; TEST_P needs a class derived from TestWithParam, through which
// GetParam() hands out the current row. The other parameterized fixtures below work the same way.
class GoldenReplyTest : public testing::TestWithParam<TGoldenReply> {};

// Every prefix of a golden reply, the whole reply included: the fields it holds whole decode to
// their values, every later one stays absent, and EndedAt names the first one it lacks.
TEST_P(GoldenReplyTest, EveryPrefixDecodesToTheFieldsItHolds) {
    // Built once and kept in a named string, because the views made in the loop point into it.
    const std::string bytes = GetParam().Bytes();
    // The upper bound is inclusive so that the whole reply is tried too. The older golden reply
    // has 100 bytes and therefore gives 101 lengths, from 0 to 100.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        // The comparisons sit in a shared function, so a failure's own location doesn't tell which
        // cut it came from; the trace adds the length.
        SCOPED_TRACE("first " + std::to_string(length) + " of " + std::to_string(bytes.size()) +
                     " bytes");
        // The view ends at `length`, but the rest of the reply still follows it in memory. A
        // decoder that reads past the end of its view would therefore pick up plausible values and
        // differ from the expected prefix.
        ExpectSameInfo(DecodeReply(std::string_view(bytes).substr(0, length)),
                       GetParam().DecodedPrefix(length));
    }
}

// The row's name becomes the last part of the test's name, so it must be unique within the suite
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, GoldenReplyTest,
                         testing::Values(kCurrentWithExtraData, kCurrentShip, kOlderWithMod),
                         [](const auto& row) { return std::string(row.param.Name); });

// Checks the complete replies without going through DecodedPrefix, so a mistake in how that method
// works out EndedAt can't cover up the same mistake in the decoder.
TEST(DecodeInfo, WholeGoldenRepliesLackNothing) {
    // Pointers spare copying the tables with their strings and functions.
    for (const TGoldenReply* golden : {&kCurrentWithExtraData, &kCurrentShip, &kOlderWithMod}) {
        SCOPED_TRACE(golden->Name);
        const TServerInfo info = DecodeReply(golden->Bytes());
        EXPECT_FALSE(info.EndedAt);
        // Tests presence and not value: the ship reply's anti-cheat byte is 0 and still has to
        // pass. Both fields occur in both layouts.
        EXPECT_TRUE(info.Name && info.AntiCheat);
    }
}

// A reply stored in a file and the complete info expected from it. Members left unset in Expected
// are part of the expectation: the decoder must leave them absent.
struct TSample {
    const char* File;
    TServerInfo Expected;
};

void PrintTo(const TSample& row, std::ostream* out) {
    *out << row.File;
}

// Address, Mod and ModInfo stay unset because the current layout doesn't carry them. The extra
// data flag and EndedAt stay unset as well, so this reply must stop right after the version and
// still count as whole.
TServerInfo SampleCss() {
    TServerInfo info;
    info.Format = TInfoFormat::Current;
    info.Type = 'I';
    info.Protocol = 2;
    info.Name = "game2xs.com Counter-Strike Source #1";
    info.Map = "de_dust";
    info.Folder = "cstrike";
    info.Game = "Counter-Strike: Source";
    info.AppIdField = 240;
    info.AppId = 240;
    info.Players = 5;
    info.MaxPlayers = 16;
    info.Bots = 4;
    info.ServerType = 'd';
    info.Environment = 'l';
    info.Visibility = 0;
    info.AntiCheat = 0;
    info.Version = "1.0.0.22";
    return info;
}

// Fills the part that older replies start with: the format, the type and the five strings. The
// callers add the numbers, and whatever they leave out is expected to be absent.
TServerInfo SampleOlder(const char* address, const char* name, const char* map, const char* folder,
                        const char* game) {
    TServerInfo info;
    info.Format = TInfoFormat::Older;
    info.Type = 'm';
    info.Address = address;
    info.Name = name;
    info.Map = map;
    info.Folder = folder;
    info.Game = game;
    return info;
}

TServerInfo SampleCs16() {
    TServerInfo info =
        SampleOlder("198.51.100.110:27015", "FR - VeryGames.net - Deatmatch - only surf_ski - ngR",
                    "surf_ski", "cstrike", "Counter-Strike");
    info.Players = 12;
    info.MaxPlayers = 18;
    info.Protocol = 47;
    info.ServerType = 'd';
    info.Environment = 'l';
    info.Visibility = 0;
    // A mod flag of 1 announces the block, so ModInfo has to be set along with it. SampleRelay has
    // the flag at 0 and no ModInfo.
    info.Mod = 1;
    info.ModInfo = TModInfo{"www.counter-strike.net", "", 1, 184000000, 0, 1};
    info.AntiCheat = 1;
    info.Bots = 0;
    return info;
}

TServerInfo SampleLan() {
    TServerInfo info =
        SampleOlder("203.0.113.30:27015", "Dim-ON", "de_cbble", "cstrike", "Counter-Strike");
    info.Players = 1;
    info.MaxPlayers = 23;
    info.Protocol = 47;
    info.ServerType = 'd';
    info.Environment = 'w';
    info.Visibility = 0;
    info.Mod = 1;
    info.ModInfo = TModInfo{"www.counter-strike.net", "", 1, 184000000, 0, 1};
    info.AntiCheat = 0;
    info.Bots = 0;
    return info;
}

// One byte short at its tail: the bots byte is missing, which is no fault.
TServerInfo SampleRelay() {
    TServerInfo info =
        SampleOlder("203.0.113.197:27020", "Castle Mortimus:0", "op4_kbase", "gearbox", "HLTV");
    info.Players = 0;
    info.MaxPlayers = 1;
    info.Protocol = 48;
    info.ServerType = 'p';
    info.Environment = 'w';
    info.Visibility = 0;
    // With the flag at 0 the anti-cheat byte comes directly after it. A decoder that looked for a
    // mod block here would run off the end of the reply.
    info.Mod = 0;
    info.AntiCheat = 0;
    // Bots and EndedAt are both left unset: this is the case the golden tables mark as Optional,
    // seen in a stored reply.
    return info;
}

class SampleInfoTest : public testing::TestWithParam<TSample> {};

TEST_P(SampleInfoTest, DecodesAsPublished) {
    const std::string reply = ReadReplyFile(GetParam().File);
    // Stops here if no bytes were read. An empty reply would decode as one lacking its header and
    // bury the real cause under a list of differing fields.
    ASSERT_FALSE(reply.empty());
    ExpectSameInfo(DecodeReply(reply), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Protocol, SampleInfoTest,
                         testing::Values(TSample{"css.bin", SampleCss()},
                                         TSample{"cs16.bin", SampleCs16()},
                                         TSample{"lan.bin", SampleLan()},
                                         TSample{"relay.bin", SampleRelay()}),
                         [](const auto& row) {
                             // A dot isn't allowed in a test name, so the name is cut at the first
                             // one: "css.bin" becomes "css".
                             const std::string name = row.param.File;
                             return name.substr(0, name.find('.'));
                         });

// A reply the decoder must give up on before reading any field. Rows with 00 bytes are built with
// Bytes() to keep those bytes.
struct TBadHeader {
    const char* Name;
    std::string Reply;
};

void PrintTo(const TBadHeader& row, std::ostream* out) {
    *out << row.Name;
}

class BadHeaderTest : public testing::TestWithParam<TBadHeader> {};

TEST_P(BadHeaderTest, LacksTheHeaderAndEverythingAfter) {
    // A default info with EndedAt set is the whole expectation, so even Format and Type must keep
    // their defaults: the decoder may not store a type byte it saw behind a wrong header.
    TServerInfo expected;
    expected.EndedAt = TInfoField::Header;
    ExpectSameInfo(DecodeReply(GetParam().Reply), expected);
}

// Two rows have a plausible type at index 4 but wrong bytes before it: split_fragment starts with
// FE and has 'I', zeros starts with 00 and has 'm'. Both must fail on the first four bytes. In
// header_without_type those four are right, and the absent type alone makes the header incomplete.
INSTANTIATE_TEST_SUITE_P(
    Table, BadHeaderTest,
    testing::Values(TBadHeader{"empty", ""}, TBadHeader{"three_bytes", Bytes("\xFF\xFF\xFF")},
                    TBadHeader{"header_without_type", Bytes("\xFF\xFF\xFF\xFF")},
                    TBadHeader{"split_fragment", Bytes("\xFE\xFF\xFF\xFFI\x11name\0")},
                    TBadHeader{"zeros", Bytes("\0\0\0\0m\0\0\0\0\0\0\0")},
                    TBadHeader{"text", "HTTP/1.1 400 Bad Request\r\n"}),
    [](const auto& row) { return std::string(row.param.Name); });

// A type byte other than 'I' is read by the older layout and kept as sent.
TEST(DecodeInfo, AnotherTypeByteIsReadAsTheOlderLayout) {
    TFixtureInfo fields;
    std::string reply = MakeOldReply(fields);
    // Index 4 is the type byte, right behind the four FF bytes. The rest of the reply stays in the
    // older layout.
    reply[4] = 'X';
    const TServerInfo info = DecodeReply(reply);
    EXPECT_EQ(info.Format, TInfoFormat::Older);
    EXPECT_EQ(info.Type, 'X');
    EXPECT_EQ(info.Address, fields.Address);
    EXPECT_EQ(info.Game, fields.Game);
    // Bots is the last field of this layout, so a value here, together with an absent EndedAt,
    // shows that the reply was read through to its end.
    EXPECT_EQ(info.Bots, 0);
    EXPECT_FALSE(info.EndedAt);
}

TEST(DecodeInfo, EmptyStringsAndZeroCounts) {
    const TServerInfo info = DecodeReply(ReadReplyFile("many-strings.bin"));
    EXPECT_EQ(info.Address, "");
    EXPECT_EQ(info.Name, "");
    EXPECT_EQ(info.Game, "");
    EXPECT_EQ(info.Players, 200);
    EXPECT_EQ(info.MaxPlayers, 200);
    // In the older layout the protocol follows the two player counts. The reply gives both counts
    // and then ends, and since the protocol isn't a field that may be left out, EndedAt names it.
    EXPECT_EQ(info.EndedAt, TInfoField::Protocol);
}

// A mod flag other than 1 has no block after it.
TEST(DecodeInfo, OnlyModFlagOneCarriesABlock) {
    // The six raw bytes are players 1, maximum 2, protocol 48, 'd', 'l' and visibility 0. If the
    // decoder took any nonzero flag for a block, it would read the bytes 01 00 as the link, find
    // nothing behind them and report EndedAt as Mod.
    const std::string reply = TReplyWriter()
                                  .Header('m')
                                  .String("a:1")
                                  .String("n")
                                  .String("m")
                                  .String("f")
                                  .String("g")
                                  .Raw(Bytes("\x01\x02\x30\x64\x6C\x00"))
                                  .Byte(2)  // mod flag
                                  .Byte(1)  // anti-cheat
                                  .Byte(0)  // bots
                                  .Bytes();
    const TServerInfo info = DecodeReply(reply);
    // The flag is kept as sent, even though its value brings no block.
    EXPECT_EQ(info.Mod, 2);
    EXPECT_FALSE(info.ModInfo);
    EXPECT_EQ(info.AntiCheat, 1);
    EXPECT_EQ(info.Bots, 0);
    EXPECT_FALSE(info.EndedAt);
}

TEST(DecodeInfo, ExtraDataFlagWithoutFieldsIsWhole) {
    // The appended 00 is the flag with no bit set. It must be reported as 0 and not as absent, and
    // since no bit announces a field, the reply may end right after it.
    const std::string reply = MakeModernReply({}) + Bytes("\0");
    const TServerInfo info = DecodeReply(reply);
    EXPECT_EQ(info.ExtraDataFlag, 0);
    EXPECT_FALSE(info.GamePort || info.SteamId || info.Keywords || info.GameId);
    EXPECT_FALSE(info.EndedAt);
}

// One pair of ids as sent and the app id that must come out of it. Field has 16 bits, so an id
// above 65535 arrives there with its upper bits cut off; AppId has 32 bits to hold the full one.
struct TAppIdCase {
    const char* Name;
    std::uint16_t Field;
    // std::nullopt makes a reply without a game id, where the 16-bit field is the sole source of
    // the app id.
    std::optional<std::uint64_t> GameId;
    std::uint32_t AppId;
};

void PrintTo(const TAppIdCase& row, std::ostream* out) {
    *out << row.Name;
}

class AppIdTest : public testing::TestWithParam<TAppIdCase> {};

TEST_P(AppIdTest, ComesFromTheGameIdWhereTheFieldCannotHoldIt) {
    TFixtureInfo fields;
    fields.AppId = GetParam().Field;
    fields.GameId = GetParam().GameId;
    const TServerInfo info = DecodeReply(MakeModernReply(fields));
    // The field is reported exactly as sent even where AppId differs from it, so both numbers stay
    // available.
    EXPECT_EQ(info.AppIdField, GetParam().Field);
    EXPECT_EQ(info.GameId, GetParam().GameId);
    EXPECT_EQ(info.AppId, GetParam().AppId);
    EXPECT_FALSE(info.EndedAt);
}

// Where a game id is present, AppId is its low 24 bits. In the high-bits row the id is
// 0xFEDCBA980103DA4A; masking to 24 bits gives 0x03DA4A, which is 252490. Bit 24 is set on purpose
// there: cutting the id to 32 bits instead would give 17029706. The last row fills all 24 bits and
// would catch a mask that is too narrow.
INSTANTIATE_TEST_SUITE_P(Table, AppIdTest,
                         testing::Values(TAppIdCase{"no_game_id", 440, std::nullopt, 440},
                                         TAppIdCase{"game_id_that_fits_16_bits", 440, 440, 440},
                                         // 252490 = 0x3DA4A: the field holds 0xDA4A.
                                         TAppIdCase{"game_id_above_65535", 0xDA4A, 252490, 252490},
                                         // A mod's game id carries more above its low 24 bits.
                                         TAppIdCase{"high_bits_of_the_game_id_ignored", 0xDA4A,
                                                    0xFEDCBA9801000000ULL | 252490, 252490},
                                         TAppIdCase{"largest_24_bit_id", 0xFFFF, 0xFFFFFF,
                                                    0xFFFFFF}),
                         [](const auto& row) { return std::string(row.param.Name); });

// One reply with its two ids and its keywords, and the counts that PlayerCount and MaxPlayerCount
// must return for it.
struct TCountCase {
    const char* Name;
    std::uint16_t AppIdField;
    std::optional<std::uint64_t> GameId;
    // An absent value means that the reply has no keywords field; a string, even one without tags,
    // means that it has one. Both kinds of row fall back to the count bytes.
    std::optional<std::string> Keywords;
    unsigned Players;  // as the server means them
    unsigned MaxPlayers;
};

void PrintTo(const TCountCase& row, std::ostream* out) {
    *out << row.Name;
}

class TaggedCountTest : public testing::TestWithParam<TCountCase> {};

// 252490 - 3 * 65536 = 55882 = 0xDA4A, what is left of the id in the two-byte field.
constexpr std::uint16_t kLow16Of252490 = 0xDA4A;

// The reply's bytes say 250 of 255 in every row.
TEST_P(TaggedCountTest, CountsOfTheServer) {
    TFixtureInfo fields;
    // Both numbers fit a byte and occur in no tag of the table, so the result shows whether it
    // came from the bytes or from the tags.
    fields.Players = 250;
    fields.MaxPlayers = 255;
    fields.AppId = GetParam().AppIdField;
    fields.GameId = GetParam().GameId;
    fields.Keywords = GetParam().Keywords;
    const TServerInfo info = DecodeReply(MakeModernReply(fields));
    // Without this stop, a reply cut short could lose its keywords and pass the rows that expect
    // the plain bytes.
    ASSERT_FALSE(info.EndedAt);
    EXPECT_EQ(PlayerCount(info), GetParam().Players);
    EXPECT_EQ(MaxPlayerCount(info), GetParam().MaxPlayers);
}

// "cp" gives the players and "mp" the maximum, each on its own: with "mp300" alone the result is
// 250 of 300. A tag counts only if digits alone follow the prefix, and a tag that doesn't fit is
// passed over: "cpu,mpx1,cp9,mp20" gives 9 of 20. Spaces around a tag are dropped, but "mp 4" has
// one inside and is no count. Twenty nines exceed 64 bits, so that tag is ignored. In the last row
// the app id stays 55882, and the tags mean nothing for it.
INSTANTIATE_TEST_SUITE_P(
    Table, TaggedCountTest,
    testing::Values(
        TCountCase{"tags_of_252490", kLow16Of252490, 252490, "mp300,cp280,qp0", 280, 300},
        TCountCase{"tags_among_others", kLow16Of252490, 252490, "official,qp4,cp1000,mp2000,pve",
                   1000, 2000},
        TCountCase{"tags_with_spaces", kLow16Of252490, 252490, " mp300 , cp280 ", 280, 300},
        TCountCase{"other_tag_starting_alike", kLow16Of252490, 252490, "cpu,mpx1,cp9,mp20", 9, 20},
        TCountCase{"only_max_tag", kLow16Of252490, 252490, "mp300", 250, 300},
        TCountCase{"no_tags", kLow16Of252490, 252490, "official,pve", 250, 255},
        TCountCase{"empty_keywords", kLow16Of252490, 252490, "", 250, 255},
        TCountCase{"no_keywords", kLow16Of252490, 252490, std::nullopt, 250, 255},
        TCountCase{"garbage_numbers", kLow16Of252490, 252490, "cp,mp-3,cp12x,mp 4,cp+5", 250, 255},
        TCountCase{"number_too_large", kLow16Of252490, 252490, "cp99999999999999999999,mp300", 250,
                   300},
        TCountCase{"another_app_ignores_the_tags", 440, 440, "mp300,cp280", 250, 255},
        TCountCase{"low_16_bits_alone_are_another_app", kLow16Of252490, std::nullopt, "mp300,cp280",
                   250, 255}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(TaggedCount, AbsentWithTheByte) {
    // The ids and tags are those of a row where the tags win, so the missing counts can come only
    // from the cut. The eight bytes kept are five of header and type, one of protocol and two of
    // the name.
    TFixtureInfo fields;
    fields.AppId = kLow16Of252490;
    fields.GameId = 252490;
    fields.Keywords = "mp300,cp280";
    const std::string reply = MakeModernReply(fields);
    // Cut in the name: no counts at all, whatever the keywords would say.
    const TServerInfo info = DecodeReply(reply.substr(0, 8));
    // The result must be absent and not 0, since 0 would claim an empty server.
    EXPECT_FALSE(PlayerCount(info));
    EXPECT_FALSE(MaxPlayerCount(info));
}

// A text as the server sends it and as it must be shown. Strings in a reply end at their first 00
// byte, so Bytes can't contain one.
struct TTextCase {
    const char* Name;
    std::string Bytes;
    std::string Shown;
};

void PrintTo(const TTextCase& row, std::ostream* out) {
    *out << row.Name;
}

class InfoTextTest : public testing::TestWithParam<TTextCase> {};

// Each text field of both layouts goes through the display rule on its own.
TEST_P(InfoTextTest, EveryStringFieldIsDisplayText) {
    // The same raw text goes into several fields at once, and each is checked separately, so a
    // field that bypasses the conversion shows up by name.
    const std::string& raw = GetParam().Bytes;
    const std::string& shown = GetParam().Shown;
    TFixtureInfo fields;
    fields.Address = raw;
    fields.Name = raw;
    fields.Map = raw;
    fields.Folder = raw;
    fields.Game = raw;
    fields.Keywords = raw;
    const TServerInfo older = DecodeReply(MakeOldReply(fields));
    EXPECT_EQ(older.Address, shown);
    EXPECT_EQ(older.Name, shown);
    EXPECT_EQ(older.Map, shown);
    EXPECT_EQ(older.Folder, shown);
    EXPECT_EQ(older.Game, shown);
    // The same fields are sent again in the current layout, which adds the keywords; the older one
    // has no place for them.
    const TServerInfo current = DecodeReply(MakeModernReply(fields));
    EXPECT_EQ(current.Name, shown);
    EXPECT_EQ(current.Game, shown);
    EXPECT_EQ(current.Keywords, shown);
}

// Valid UTF-8 passes unchanged; D1 E5 isn't valid UTF-8, so that row is read as CP1251. Each
// control or separator character becomes one space, with no merging or trimming: "\r\n" gives two
// spaces, and the separator at the end leaves a trailing one. The count goes by character and not
// by byte, so the two bytes C2 85 and the three bytes E2 80 A8 give one space each.
INSTANTIATE_TEST_SUITE_P(
    Table, InfoTextTest,
    testing::Values(TTextCase{"utf8_kept", "Сервер №1", "Сервер №1"},
                    TTextCase{"cp1251_converted", "\xD1\xE5\xF0\xE2\xE5\xF0", "Сервер"},
                    TTextCase{"line_breaks", "Two\nline\r\nname", "Two line  name"},
                    TTextCase{"tab_and_escape", "a\tb\x1B[0m", "a b [0m"},
                    TTextCase{"next_line", "a\xC2\x85z", "a z"},
                    TTextCase{"line_and_paragraph_separators", "a\xE2\x80\xA8z\xE2\x80\xA9",
                              "a z "}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
