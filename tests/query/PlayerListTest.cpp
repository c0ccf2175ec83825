// SPDX-License-Identifier: MIT
// Decoding of the player ('D') and rule ('E') lists: what is there is listed, a cut is said.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReplyTestData.h"
#include "query/PlayerList.h"
#include "stand-in/ReplyWriter.h"

// Feeds reply bytes to DecodePlayers and DecodeRules and compares the entries, the declared count
// and the CutShort mark. The golden lists keep their bytes entry by entry, so the expected result
// of a cut at any length can be computed from them. The table rows build their replies with
// TReplyWriter, where the count can disagree with the entries. The decoders list the whole entries
// they find, even beyond the count. The printers and equality operators stand outside the unnamed
// namespace, where GoogleTest's templates can find them for vectors of these types.
void PrintTo(const TPlayer& player, std::ostream* out) {
    *out << "{" << int{player.Index} << " \"" << player.Name << "\" " << player.Score << " "
         << player.Duration;
    // Printed only when present, so that a failure shows missing deaths as different from 0
    // deaths.
    if (player.Deaths) {
        *out << " deaths " << *player.Deaths;
    }
    if (player.Money) {
        *out << " money " << *player.Money;
    }
    *out << "}";
}

// Durations are compared exactly, with no tolerance. That works because a float sent as its four
// bytes must come back with the same bits.
bool operator==(const TPlayer& a, const TPlayer& b) {
    return a.Index == b.Index && a.Name == b.Name && a.Score == b.Score &&
           a.Duration == b.Duration && a.Deaths == b.Deaths && a.Money == b.Money;
}

void PrintTo(const TRule& rule, std::ostream* out) {
    *out << "{\"" << rule.Name << "\" \"" << rule.Value << "\"}";
}

bool operator==(const TRule& a, const TRule& b) {
    return a.Name == b.Name && a.Value == b.Value;
}

namespace {

using TPlayers = std::vector<TPlayer>;
using TRules = std::vector<TRule>;

// Deaths and money are absent unless given, which is what a player without the extra data decodes
// to.
TPlayer Player(std::uint8_t index, std::string name, std::int32_t score, float duration,
               std::optional<std::int32_t> deaths = std::nullopt,
               std::optional<std::int32_t> money = std::nullopt) {
    return TPlayer{index, std::move(name), score, duration, deaths, money};
}

// One entry of a golden list: its bytes and what it decodes to.
template <typename T>
struct TGoldenEntry {
    std::string Bytes;
    T Decoded;
};

// The header and count, then the entries; every prefix of it lists the entries it holds whole.
template <typename T>
struct TGoldenList {
    // Six bytes for players, whose count is one byte, and seven for rules, whose count is two. A
    // reply shorter than this is no list at all.
    std::string Head;
    // In the order they have on the wire. ListedIn depends on it, as it adds up their lengths to
    // find where each one ends.
    std::vector<TGoldenEntry<T>> Entries;

    std::string Bytes() const {
        std::string bytes = Head;
        for (const auto& entry : Entries) {
            bytes += entry.Bytes;
        }
        return bytes;
    }

    // What a reply cut to this many bytes should list. The golden players' entries end at 26, 41
    // and 57, so 40 bytes list one player and 41 list two. SIZE_MAX stands for the uncut reply.
    std::vector<T> ListedIn(std::size_t length) const {
        std::vector<T> listed;
        std::size_t end = Head.size();
        for (const auto& entry : Entries) {
            end += entry.Bytes.size();
            // The entries lie one behind the other, so once one runs past the cut, none after it
            // can be whole.
            if (end > length) {
                break;
            }
            listed.push_back(entry.Decoded);
        }
        return listed;
    }
};

// The numbers in the comments are byte offsets. The "D" is a literal of its own because it is also
// a hex digit, and directly after \xFF it would become part of the escape. The first two names are
// the same word in two encodings and must decode to the same text. Numbers have their lowest byte
// first: 754.5 is 0x443CA000 as a float, sent as 00 A0 3C 44.
const TGoldenList<TPlayer> kGoldenPlayers{
    Bytes("\xFF\xFF\xFF\xFF"  // 0: header
          "D"                 // 4: reply type
          "\x03"),            // 5: player count
    {
        {Bytes("\x00"                // 6: index
               "Игрок\0"             // 7: name, UTF-8
               "\x0C\x00\x00\x00"    // 18: score 12
               "\x00\xA0\x3C\x44"),  // 22: duration 754.5
         Player(0, "Игрок", 12, 754.5F)},
        {Bytes("\x01"                    // 26: index
               "\xC8\xE3\xF0\xEE\xEA\0"  // 27: name, Windows-1251
               "\xFB\xFF\xFF\xFF"        // 33: score -5
               "\x00\x00\x20\x41"),      // 37: duration 10
         Player(1, "Игрок", -5, 10.0F)},
        {Bytes("\x07"                // 41: index
               "sniper\0"            // 42: name
               "\x1E\x00\x00\x00"    // 49: score 30
               "\x00\x88\xE3\x44"),  // 53: duration 1820.25
         Player(7, "sniper", 30, 1820.25F)},
    },
};

// The entries end at 22, 38 and 47. An empty value still takes its closing NUL: cut at 46 bytes,
// the reply has the last rule's name but not the rule. The count has two bytes, lowest first, so 3
// is sent as 03 00.
const TGoldenList<TRule> kGoldenRules{
    Bytes("\xFF\xFF\xFF\xFF"  // 0: header
          "E"                 // 4: reply type
          "\x03\x00"),        // 5: rule count
    {
        {Bytes("sv_gravity\0"  // 7: name
               "800\0"),       // 18: value
         TRule{"sv_gravity", "800"}},
        {Bytes("hostname\0"                    // 22: name
               "\xD1\xE5\xF0\xE2\xE5\xF0\0"),  // 31: value, Windows-1251
         TRule{"hostname", "Сервер"}},
        {Bytes("sv_tags\0"  // 38: name
               "\0"),       // 46: value, empty
         TRule{"sv_tags", ""}},
    },
};

TEST(DecodePlayers, GoldenReply) {
    // No application id is given, so this also covers a plain reply without deaths or money.
    const auto list = DecodePlayers(kGoldenPlayers.Bytes());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->DeclaredCount, 3);
    EXPECT_EQ(list->Players, kGoldenPlayers.ListedIn(SIZE_MAX));
    EXPECT_FALSE(list->CutShort);
}

// Every cut after the count: the whole entries before it are listed, and the list says it is cut.
TEST(DecodePlayers, EveryPrefixListsTheWholeEntries) {
    const std::string bytes = kGoldenPlayers.Bytes();
    // Stops one short of the full size, so at least the last byte is missing from each prefix and
    // none holds all three declared players.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        // The view is cut without copying and points into the bytes declared before the loop,
        // which outlive it.
        const auto list = DecodePlayers(std::string_view(bytes).substr(0, length));
        // Without the whole count there is nothing to report, not even an empty list. From six
        // bytes on there is a list, at first with no players.
        if (length < kGoldenPlayers.Head.size()) {
            EXPECT_FALSE(list);
            continue;
        }
        ASSERT_TRUE(list);
        EXPECT_EQ(list->DeclaredCount, 3);
        EXPECT_EQ(list->Players, kGoldenPlayers.ListedIn(length));
        // Also true where the cut falls exactly between two entries. At 41 bytes no partial entry
        // is left over, and only the count of 3 tells that a player is missing.
        EXPECT_TRUE(list->CutShort);
    }
}

TEST(DecodeRules, GoldenReply) {
    const auto list = DecodeRules(kGoldenRules.Bytes());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->DeclaredCount, 3);
    EXPECT_EQ(list->Rules, kGoldenRules.ListedIn(SIZE_MAX));
    EXPECT_FALSE(list->CutShort);
}

TEST(DecodeRules, EveryPrefixListsTheWholeEntries) {
    const std::string bytes = kGoldenRules.Bytes();
    // Here a cut can also fall between a name and its value. From 18 to 21 bytes the first name is
    // whole but its value is not closed, so no rule is listed.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        const auto list = DecodeRules(std::string_view(bytes).substr(0, length));
        if (length < kGoldenRules.Head.size()) {
            EXPECT_FALSE(list);
            continue;
        }
        ASSERT_TRUE(list);
        EXPECT_EQ(list->DeclaredCount, 3);
        EXPECT_EQ(list->Rules, kGoldenRules.ListedIn(length));
        EXPECT_TRUE(list->CutShort);
    }
}

// One reply with the application id it is decoded for, and everything the decoded list should say.
struct TPlayersCase {
    const char* Name;
    std::string Reply;
    // With 2400 the decoder looks for deaths and money behind the declared players. nullopt stands
    // for a reply whose application is not known.
    std::optional<std::uint32_t> AppId;
    // What the reply claims, reported as it is even when the number of listed players differs.
    std::uint8_t Declared;
    TPlayers Players;
    bool CutShort;
};

void PrintTo(const TPlayersCase& row, std::ostream* out) {
    *out << row.Name;
}

// A player entry on the wire.
TReplyWriter& Entry(TReplyWriter& reply, std::uint8_t index, std::string_view name,
                    std::int32_t score, float duration) {
    // The field order of a golden entry: index, name with its closing NUL, score, duration. The
    // writer is returned so that calls can be chained.
    return reply.Byte(index).String(name).Int32(score).Float(duration);
}

// The count is a parameter of its own, not the size of the entries, so that a row can declare too
// many or too few. Deaths and money of the given players are not written: a row that needs them
// passes their bytes as the tail.
std::string PlayersReply(std::uint8_t declared, const TPlayers& entries,
                         std::string_view tail = {}) {
    TReplyWriter reply;
    reply.Header('D').Byte(declared);
    for (const TPlayer& player : entries) {
        Entry(reply, player.Index, player.Name, player.Score, player.Duration);
    }
    return reply.Raw(tail).Bytes();
}

const TPlayers kTwo = {Player(0, "alpha", 3, 60.5F), Player(1, "beta", -1, 2.0F)};

// Deaths and money, 32 bits each, little-endian.
const std::string kShipExtras = Bytes(
    "\x04\x00\x00\x00"
    "\x20\x03\x00\x00"  // 4, 800
    "\x00\x00\x00\x00"
    "\x10\x27\x00\x00");  // 0, 10000

class PlayersTest : public testing::TestWithParam<TPlayersCase> {};

TEST_P(PlayersTest, ListsWhatIsThere) {
    const TPlayersCase& row = GetParam();
    const auto list = DecodePlayers(row.Reply, row.AppId);
    // Stops the test here when there is no list, because the lines below read through it.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->DeclaredCount, row.Declared);
    EXPECT_EQ(list->Players, row.Players);
    // Missing or partial deaths and money do not count as a cut. Only the player entries decide
    // it.
    EXPECT_EQ(list->CutShort, row.CutShort);
}

// The extras are four numbers of four bytes, a pair per player. Cut to 12 bytes, they hold three
// numbers, so the second player gets deaths but no money. In the last row three players are
// declared and two are there, so the six bytes behind them belong to an unfinished third entry:
// nobody gets extras and the list is cut. A count of zero with nothing behind it is a complete,
// empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayersTest,
    testing::Values(
        TPlayersCase{"hidden_by_count_zero", PlayersReply(0, {}), 440, 0, {}, false},
        TPlayersCase{"hidden_by_empty_names",
                     PlayersReply(2, {Player(0, "", 0, 0.0F), Player(0, "", 0, 0.0F)}),
                     std::nullopt,
                     2,
                     {Player(0, "", 0, 0.0F), Player(0, "", 0, 0.0F)},
                     false},
        TPlayersCase{"placeholder_entry_is_listed",
                     PlayersReply(1, {Player(0, "Max Players", 0, 3.4e38F)}),
                     std::nullopt,
                     1,
                     {Player(0, "Max Players", 0, 3.4e38F)},
                     false},
        TPlayersCase{"more_entries_than_declared", PlayersReply(1, kTwo), std::nullopt, 1, kTwo,
                     false},
        TPlayersCase{"entries_behind_count_zero", PlayersReply(0, kTwo), std::nullopt, 0, kTwo,
                     false},
        TPlayersCase{"fewer_entries_than_declared", PlayersReply(5, kTwo), std::nullopt, 5, kTwo,
                     true},
        TPlayersCase{"partial_entry_after_the_declared",
                     PlayersReply(2, kTwo,
                                  Bytes("\x02"
                                        "ga")),
                     std::nullopt, 2, kTwo, true},
        TPlayersCase{"ship_extras",
                     PlayersReply(2, kTwo, kShipExtras),
                     2400,
                     2,
                     {Player(0, "alpha", 3, 60.5F, 4, 800), Player(1, "beta", -1, 2.0F, 0, 10000)},
                     false},
        TPlayersCase{"ship_extras_missing", PlayersReply(2, kTwo), 2400, 2, kTwo, false},
        TPlayersCase{"ship_extras_cut",
                     PlayersReply(2, kTwo, std::string_view(kShipExtras).substr(0, 12)),
                     2400,
                     2,
                     {Player(0, "alpha", 3, 60.5F, 4, 800), Player(1, "beta", -1, 2.0F, 0)},
                     false},
        TPlayersCase{"ship_list_cut_has_no_extras", PlayersReply(3, kTwo, kShipExtras.substr(0, 6)),
                     2400, 3, kTwo, true}),
    [](const auto& row) { return std::string(row.param.Name); });

struct TRulesCase {
    const char* Name;
    std::string Reply;
    // Two bytes on the wire, so the 65535 of one row is the largest count a reply can declare.
    std::uint16_t Declared;
    TRules Rules;
    bool CutShort;
};

void PrintTo(const TRulesCase& row, std::ostream* out) {
    *out << row.Name;
}

// Like PlayersReply, but with a count of two bytes. The tail goes behind the last whole rule,
// which lets a row end in a name without a value.
std::string RulesReply(std::uint16_t declared, const TRules& rules, std::string_view tail = {}) {
    TReplyWriter reply;
    reply.Header('E').UInt16(declared);
    for (const TRule& rule : rules) {
        reply.String(rule.Name).String(rule.Value);
    }
    return reply.Raw(tail).Bytes();
}

const TRules kRules = {{"mp_timelimit", "30"}, {"sv_tags", "pve"}};

class RulesTest : public testing::TestWithParam<TRulesCase> {};

TEST_P(RulesTest, ListsWhatIsThere) {
    const TRulesCase& row = GetParam();
    const auto list = DecodeRules(row.Reply);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->DeclaredCount, row.Declared);
    EXPECT_EQ(list->Rules, row.Rules);
    EXPECT_EQ(list->CutShort, row.CutShort);
}

// A huge count with no rules behind it gives an empty list marked as cut. Two declared rules
// followed by a lone name are also a cut, although the count is met. In the last row the newline
// and the three bytes E2 80 A8, the line separator U+2028 in UTF-8, each become a single space.
INSTANTIATE_TEST_SUITE_P(
    Table, RulesTest,
    testing::Values(TRulesCase{"none", RulesReply(0, {}), 0, {}, false},
                    TRulesCase{"more_than_declared", RulesReply(1, kRules), 1, kRules, false},
                    TRulesCase{"fewer_than_declared", RulesReply(3, kRules), 3, kRules, true},
                    TRulesCase{"huge_count_and_no_rules", RulesReply(65535, {}), 65535, {}, true},
                    TRulesCase{"name_without_value", RulesReply(2, kRules, Bytes("sv_cheats\0")), 2,
                               kRules, true},
                    TRulesCase{"control_characters_shown_as_spaces",
                               RulesReply(1, {{"motd", "line\none\xE2\x80\xA8two"}}),
                               1,
                               {{"motd", "line one two"}},
                               false}),
    [](const auto& row) { return std::string(row.param.Name); });

// A reply that neither decoder may accept, with or without an application id.
struct TNotAList {
    const char* Name;
    std::string Reply;
};

void PrintTo(const TNotAList& row, std::ostream* out) {
    *out << row.Name;
}

class NotAListTest : public testing::TestWithParam<TNotAList> {};

TEST_P(NotAListTest, IsNoList) {
    EXPECT_FALSE(DecodePlayers(GetParam().Reply));
    // The id must not loosen the check of header and type, so each reply is also tried with the
    // one that turns the extras on.
    EXPECT_FALSE(DecodePlayers(GetParam().Reply, 2400));
    EXPECT_FALSE(DecodeRules(GetParam().Reply));
}

// The last row has a "D" and a count where a player list has them, but its first byte is FE
// instead of FF, and that alone must rule it out. The challenge has the right header and another
// type byte, and a bare header has no type at all.
INSTANTIATE_TEST_SUITE_P(Table, NotAListTest,
                         testing::Values(TNotAList{"empty", ""},
                                         TNotAList{"header_only", Bytes("\xFF\xFF\xFF\xFF")},
                                         TNotAList{"challenge", Bytes("\xFF\xFF\xFF\xFF"
                                                                      "A\x0A\x08\x5E\xEA")},
                                         TNotAList{"info_reply", MakeOldReply({})},
                                         TNotAList{"split_fragment", Bytes("\xFE\xFF\xFF\xFF"
                                                                           "D\x01\x00"
                                                                           "a\0")}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Each kind decodes only its own type byte, and needs its whole count.
TEST(DecodeLists, WrongTypeOrShortCount) {
    const std::string players = MakePlayersReply(SamplePlayers());
    const std::string rules = MakeRulesReply(SampleRules());
    EXPECT_FALSE(DecodeRules(players));
    EXPECT_FALSE(DecodePlayers(rules));
    // Five bytes are the header and the type, with no count.
    EXPECT_FALSE(DecodePlayers(players.substr(0, 5)));
    // Six bytes hold one of the count's two bytes, and the seventh completes it. From there on the
    // reply is a list, even with no rule in it.
    EXPECT_FALSE(DecodeRules(rules.substr(0, 6)));
    EXPECT_TRUE(DecodeRules(rules.substr(0, 7)));
}

// The shared sample lists, as the fixture servers answer them.
TEST(DecodeLists, SampleLists) {
    const auto players = DecodePlayers(MakePlayersReply(SamplePlayers()));
    ASSERT_TRUE(players);
    // The sizes must match before the loop, which indexes the decoded players by the sample's size
    // and would otherwise read past their end.
    ASSERT_EQ(players->Players.size(), SamplePlayers().size());
    EXPECT_FALSE(players->CutShort);
    for (std::size_t i = 0; i < SamplePlayers().size(); ++i) {
        // The samples carry no index of their own here: each player is expected to be numbered by
        // position, from 0.
        EXPECT_EQ(players->Players[i].Index, i);
        EXPECT_EQ(players->Players[i].Name, SamplePlayers()[i].Name);
        EXPECT_EQ(players->Players[i].Score, SamplePlayers()[i].Score);
        EXPECT_EQ(players->Players[i].Duration, SamplePlayers()[i].Duration);
    }
    const auto rules = DecodeRules(MakeRulesReply(SampleRules()));
    ASSERT_TRUE(rules);
    // Guards the loop below in the same way as the players' size check.
    ASSERT_EQ(rules->Rules.size(), SampleRules().size());
    EXPECT_FALSE(rules->CutShort);
    for (std::size_t i = 0; i < SampleRules().size(); ++i) {
        // A sample rule is a pair, its name first and its value second.
        EXPECT_EQ(rules->Rules[i].Name, SampleRules()[i].first);
        EXPECT_EQ(rules->Rules[i].Value, SampleRules()[i].second);
    }
}

}  // namespace
