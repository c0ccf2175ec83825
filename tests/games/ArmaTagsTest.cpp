// SPDX-License-Identifier: MIT
// Arma 3's game tags read from the keywords: every letter of the published list, and what is no
// tag of it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "games/ArmaTags.h"

namespace {

struct TTagsCase {
    const char* Name;
    std::string Keywords;
    TArmaTags Tags;
};

void PrintTo(const TTagsCase& row, std::ostream* out) {
    *out << row.Name;
}

// An Altis Life server's keywords, as its information reply carried them (Austinb/GameQ issue
// #420, https://github.com/Austinb/GameQ/issues/420).
TArmaTags AltisLife() {
    TArmaTags tags;
    tags.BattlEye = true;
    tags.RequiredVersion = 182;
    tags.RequiredBuild = 0;
    tags.ServerState = 7;
    tags.Difficulty = 3;
    tags.EqualModRequired = false;
    tags.Locked = false;
    tags.VerifySignatures = true;
    tags.Dedicated = true;
    tags.GameType = "rpg";
    tags.Language = 65545;
    tags.LoadedContentHash = "ca42103d";
    tags.AllowedFilePatching = 0;
    tags.LongLat = TArmaLongLat{-2147483647 - 1, -2147483647 - 1};
    tags.Platform = 'w';
    tags.TimeLeft = 15;
    tags.Param1 = 0;
    tags.Param2 = 0;
    return tags;
}

TArmaTags With(TArmaTags tags, void (*change)(TArmaTags&)) {
    change(tags);
    return tags;
}

const std::string kAltisLife =
    "bt,r182,n0,s7,i3,mf,lf,vt,dt,trpg,g65545,hca42103d,f0,c-2147483648--2147483648,pw,e15,j0,k0,";

class ArmaTagsTable : public testing::TestWithParam<TTagsCase> {};

// Built to the letters of Bohemia's "Arma 3: STEAMWORKSquery" page, beside the dump above.
const TTagsCase kCases[] = {
    {"AltisLifeServer", kAltisLife, AltisLife()},
    {"Empty", "", TArmaTags{}},
    {"OnlyCommas", ",,,", TArmaTags{}},
    {"BlanksAroundTags", " bf , r210 ,oDE",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.BattlEye = false;
              t.RequiredVersion = 210;
              t.Country = "DE";
          })},
    {"FirstTagOfALetterCounts", "s7,s3,tcoop,tctf",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.ServerState = 7;
              t.GameType = "coop";
          })},
    // A value that does not read is kept as sent, and a later readable tag still counts.
    {"UnreadableValues", "bx,r1.82,n-1,e,c12,pwl,s7,r182",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.ServerState = 7;
              t.RequiredVersion = 182;
              t.Unread = {"bx", "r1.82", "n-1", "e", "c12", "pwl"};
          })},
    {"OtherLettersAndTexts", "z9,mp300,Bt,1",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.Unread = {"z9", "mp300", "Bt", "1"};
          })},
    {"LongLatOfEitherSign", "c13-52,j-5,k2147483647",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.LongLat = TArmaLongLat{13, 52};
              t.Param1 = -5;
              t.Param2 = 2147483647;
          })},
    {"NumbersPastTheirRange", "j2147483648,g99999999999,e+5",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.Unread = {"j2147483648", "g99999999999", "e+5"};
          })},
    {"LinuxPlatformAndLock", "pl,lt,mt,v2",
     With(TArmaTags{},
          [](TArmaTags& t) {
              t.Platform = 'l';
              t.Locked = true;
              t.EqualModRequired = true;
              t.Unread = {"v2"};
          })},
};

TEST_P(ArmaTagsTable, ReadEachLetter) {
    EXPECT_EQ(ReadArmaTags(GetParam().Keywords), GetParam().Tags);
}

INSTANTIATE_TEST_SUITE_P(Table, ArmaTagsTable, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
