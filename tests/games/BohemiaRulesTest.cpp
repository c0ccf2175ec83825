// SPDX-License-Identifier: MIT
// Bohemia's binary rules: the chunks joined in any order, the escapes, both games' layouts, and
// every way a blob can be broken, each said and never read as names.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "BlobBuilder.h"
#include "ReplyTestData.h"
#include "games/BohemiaRules.h"
#include "query/PlayerList.h"

void PrintTo(const TBlobFailure& failure, std::ostream* out) {
    *out << "{error " << static_cast<int>(failure.Error) << ", field "
         << static_cast<int>(failure.Field) << ", offset " << failure.Offset << "}";
}

namespace {

constexpr std::uint32_t kArma3 = 107410;
constexpr std::uint32_t kDayZ = 221100;

// A DayZ server's whole rules reply, as a Namalsk server sent it (ValvePython/steam issue #358,
// https://github.com/ValvePython/steam/issues/358): one chunk, then the plain rules. The dump
// printed bytes that are not UTF-8 as U+FFFD; those of the two hashes are ours (marked).
const std::string kDayZReply = Bytes(
    "\xFF\xFF\xFF\xFF"  // 0: header
    "E"                 // 4: reply type
    "\x09\x00"          // 5: rule count 9
    "\x01\x01\0"        // 7: key, chunk 1 of 1
    "\x01\x01"          // 10: version 1 (escaped 01)
    "\x01\x02"          // 12: overflow 0 (escaped 00)
    "\x01\x02\x01\x02"  // 14: DLC flags 0000
    "\x02"              // 18: 2 mods
    "\x9A\x8B\x7C\x5F"  // 19: hash (ours but the last byte)
    "\x04"              // 23: id length 4
    "\x49\x54\x76\x88"  // 24: workshop id 2289456201
    "\x0E"
    "Namalsk Island"    // 28: name
    "\x23\xE2\x82\x3A"  // 43: hash (ours in the middle)
    "\x13"              // 47: id length 3, DLC
    "\xD4\x92\x11"      // 48: id 1151700
    "\x0B"
    "Livonia DLC"  // 51: name
    "\x03"         // 63: 3 signatures
    "\x0E"
    "CrimsonZamboni"  // 64
    "\x04"
    "dayz"  // 79
    "\x06"
    "sumrak\0"  // 84: and the value's end
    "allowedBuild\0"
    "0\0"  // 92: the plain rules
    "dedicated\0"
    "1\0"  // 107
    "island\0"
    "namalsk\0"  // 119
    "language\0"
    "65545\0"  // 134
    "platform\0"
    "win\0"  // 149
    "requiredBuild\0"
    "0\0"  // 162
    "requiredVersion\0"
    "113\0"  // 178
    "timeLeft\0"
    "15\0");  // 198

TEST(BohemiaRules, GoldenDayZReply) {
    const auto list = DecodeRules(kDayZReply);
    ASSERT_TRUE(list);
    const auto rules = DecodeBohemiaRules(list->Rules, kDayZ);
    ASSERT_TRUE(rules);
    ASSERT_FALSE(rules->Failure) << testing::PrintToString(*rules->Failure);
    ASSERT_TRUE(rules->Blob);
    const TBohemiaBlob& blob = *rules->Blob;
    EXPECT_EQ(rules->Form, TBohemiaForm::DayZ);
    EXPECT_EQ(blob.Version, 1);
    EXPECT_EQ(blob.Dlc, TBohemiaDlc{});
    EXPECT_FALSE(blob.Difficulty);
    const std::vector<TBohemiaMod> mods = {
        {"Namalsk Island", 2289456201, 0x5F7C8B9A, false, 4, 0x00},
        {"Livonia DLC", 1151700, 0x3A82E223, true, 3, 0x10},
    };
    EXPECT_EQ(blob.Mods, mods);
    EXPECT_EQ(blob.Signatures, (std::vector<std::string>{"CrimsonZamboni", "dayz", "sumrak"}));
    EXPECT_EQ(blob.TrailingBytes, 0U);
    ASSERT_EQ(rules->PlainRules.size(), 8U);
    EXPECT_EQ(rules->PlainRules[2].Name, "island");
    EXPECT_EQ(rules->PlainRules[2].Value, "namalsk");
    EXPECT_EQ(rules->PlainRules[6].RawValue, "113");
}

// The corpus's blob replies (the fuzzer's seeds) are the golden ones, and read whole.
TEST(BohemiaRules, CorpusBlobsReadWhole) {
    EXPECT_EQ(ReadReplyFile("rules-dayz-blob.bin"), kDayZReply);
    const auto list = DecodeRules(ReadReplyFile("rules-arma3-blob.bin"));
    ASSERT_TRUE(list);
    const auto rules = DecodeBohemiaRules(list->Rules, kArma3);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->Blob, kArma3Decoded);
    ASSERT_EQ(rules->PlainRules.size(), 1U);
    EXPECT_EQ(rules->PlainRules[0].Value, "Altis");
}

// The reply decoder keeps every byte of a rule beside its display text: the chunk's binary key
// and value, and a Windows-1251 value with a control character.
TEST(BohemiaRules, RulesKeepTheirBytes) {
    const std::string reply = Bytes(
        "\xFF\xFF\xFF\xFF"
        "E"
        "\x02\x00"
        "\x01\x01\0"
        "\x01\x01\x9A\x1F\0"
        "hostname\0"
        "\xD1\xE5\xF0\x0A\xE2\0");
    const auto list = DecodeRules(reply);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Rules.size(), 2U);
    EXPECT_EQ(list->Rules[0].RawName, Bytes("\x01\x01"));
    EXPECT_EQ(list->Rules[0].RawValue, Bytes("\x01\x01\x9A\x1F"));
    EXPECT_EQ(list->Rules[1].RawValue, Bytes("\xD1\xE5\xF0\x0A\xE2"));
    EXPECT_EQ(list->Rules[1].Value, "Сер в");
}

// An Arma 3 blob to the published layout ("Arma 3: ServerBrowserProtocol3"; no public dump of a
// whole Arma 3 blob was found, so this one is built to the page): every part is present once.
TEST(BohemiaRules, GoldenArma3Blob) {
    const auto rules = DecodeBohemiaRules(ChunkRules(Escape(kArma3Blob.Bytes()), 3), kArma3);
    ASSERT_TRUE(rules);
    ASSERT_FALSE(rules->Failure) << testing::PrintToString(*rules->Failure);
    ASSERT_TRUE(rules->Blob);
    EXPECT_EQ(*rules->Blob, kArma3Decoded);
    EXPECT_EQ(rules->PlainRules.size(), 0U);
}

// Chunks in any order join in the order of their numbers.
TEST(BohemiaRules, ChunksJoinInTheirNumbersOrder) {
    const std::string escaped = Escape(kArma3Blob.Bytes());
    for (std::size_t chunks : {1U, 2U, 5U, 7U, 31U}) {
        std::vector<TRule> rules = ChunkRules(escaped, chunks);
        std::ranges::reverse(rules);
        std::rotate(rules.begin(), rules.begin() + static_cast<long>(rules.size() / 2),
                    rules.end());
        SCOPED_TRACE(std::to_string(chunks) + " chunks, out of order");
        const auto decoded = DecodeBohemiaRules(rules, kArma3);
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->Failure);
        EXPECT_EQ(decoded->Blob, kArma3Decoded);
        EXPECT_EQ(decoded->Joined, escaped);
    }
}

// An escape that a chunk's end splits is one escape: two chunks, cut at every byte.
TEST(BohemiaRules, AnEscapeSplitByAChunkIsOne) {
    const std::string escaped = Escape(kArma3Blob.Bytes());
    for (std::size_t cut = 1; cut < escaped.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<TRule> rules = {ChunkRule(2, 2, escaped.substr(cut)),
                                    ChunkRule(1, 2, escaped.substr(0, cut))};
        const auto decoded = DecodeBohemiaRules(rules, kArma3);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->Blob, kArma3Decoded);
    }
}

struct TChunkFault {
    const char* Name;
    std::vector<TRule> (*Rules)(const std::string& escaped);
    TBlobFailure Failure;
};

void PrintTo(const TChunkFault& fault, std::ostream* out) {
    *out << fault.Name;
}

class BohemiaChunkFaults : public testing::TestWithParam<TChunkFault> {};

const TChunkFault kChunkFaults[] = {
    {"Missing",
     [](const std::string& escaped) {
         std::vector<TRule> rules = ChunkRules(escaped, 4);
         rules.erase(rules.begin() + 2);
         return rules;
     },
     {TBlobError::ChunkMissing, TBlobField::Chunks, 3}},
    {"Duplicate",
     [](const std::string& escaped) {
         std::vector<TRule> rules = ChunkRules(escaped, 4);
         rules.push_back(rules[1]);
         return rules;
     },
     {TBlobError::ChunkDuplicate, TBlobField::Chunks, 2}},
    {"CountsDiffer",
     [](const std::string& escaped) {
         std::vector<TRule> rules = ChunkRules(escaped, 4);
         rules[3].RawName[1] = '\x05';
         return rules;
     },
     {TBlobError::ChunkCountsDiffer, TBlobField::Chunks, 4}},
    {"LastOfFiveNeverCame",
     [](const std::string& escaped) {
         std::vector<TRule> rules = ChunkRules(escaped, 4);
         for (TRule& rule : rules) {
             rule.RawName[1] = '\x05';
         }
         return rules;
     },
     {TBlobError::ChunkMissing, TBlobField::Chunks, 5}},
};

// The blob is kept raw (the values that came) and no mod is offered.
TEST_P(BohemiaChunkFaults, AreSaidAndKeptRaw) {
    const std::string escaped = Escape(kArma3Blob.Bytes());
    const auto rules = DecodeBohemiaRules(GetParam().Rules(escaped), kArma3);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->Failure, GetParam().Failure);
    EXPECT_FALSE(rules->Blob);
    EXPECT_FALSE(rules->Joined.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BohemiaChunkFaults, testing::ValuesIn(kChunkFaults),
                         [](const auto& row) { return std::string(row.param.Name); });

struct TEscapeCase {
    const char* Name;
    std::string Escaped;
    std::string Unescaped;             // when whole
    std::optional<std::size_t> BadAt;  // else where the bad escape starts
};

void PrintTo(const TEscapeCase& row, std::ostream* out) {
    *out << row.Name;
}

class BohemiaEscapes : public testing::TestWithParam<TEscapeCase> {};

const TEscapeCase kEscapes[] = {
    {"OneOne", Bytes("a\x01\x01z"), Bytes("a\x01z"), std::nullopt},
    {"OneTwo", Bytes("a\x01\x02z"), Bytes("a\0z"), std::nullopt},
    {"OneThree", Bytes("a\x01\x03z"), Bytes("a\xFFz"), std::nullopt},
    {"BackToBack", Bytes("\x01\x01\x01\x02\x01\x03"), Bytes("\x01\0\xFF"), std::nullopt},
    {"PlainBytesStay", Bytes("\x02\x03\xFE\x7F"), Bytes("\x02\x03\xFE\x7F"), std::nullopt},
    {"OneFour", Bytes("ab\x01\x04"), "", 2},
    {"OneZeroByte", Bytes("\x01\x01\x01\x00"), "", 2},
    {"OneAtTheEnd", Bytes("abc\x01"), "", 3},
};

TEST_P(BohemiaEscapes, DecodeOrSayWhere) {
    std::string unescaped;
    const auto failure = UnescapeBlob(GetParam().Escaped, unescaped);
    if (GetParam().BadAt) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure,
                  (TBlobFailure{TBlobError::BadEscape, TBlobField::Chunks, *GetParam().BadAt}));
        return;
    }
    EXPECT_FALSE(failure);
    EXPECT_EQ(unescaped, GetParam().Unescaped);
}

INSTANTIATE_TEST_SUITE_P(Table, BohemiaEscapes, testing::ValuesIn(kEscapes),
                         [](const auto& row) { return std::string(row.param.Name); });

// A DayZ server sent a workshop id of 2 bytes among ids of 4, which its length byte says; read
// as 4 bytes, the next mod's name lost its first letters and swallowed the mods after it
// (gamedig/node-gamedig issue #763, https://github.com/gamedig/node-gamedig/issues/763: the
// hashes, the ids and the first two names are its; the third mod's hash and id are ours).
TEST(BohemiaRules, TwoByteIdAmongFourByteIds) {
    const std::string blob = Bytes(
        "\x01\x00\x00\x00"  // 0: version, overflow, DLC flags
        "\x03"              // 4: 3 mods
        "\x62\xB6\x02\x62"  // 5: hash 1644344930
        "\x04"
        "\x94\xA9\x0E\xC3"  // 9: id 3272518036
        "\x17"
        "Umbrella Clothing Admin"  // 14
        "\xA3\x65\x54\x55"         // 38: hash 1431594403
        "\x02"
        "\x01\x00"  // 42: id 1, 2 bytes
        "\x14"
        "Umbrella Clothes 1.1"  // 45
        "\x10\x20\x30\x40"      // 66: hash (ours)
        "\x04"
        "\x11\x22\x33\x44"  // 70: id (ours)
        "\x17"
        "DoU-NBC-Zombie-Umbrella"  // 75
        "\x00");                   // 99: no signatures
    const TBlobResult result = DecodeBohemiaBlob(blob, TBohemiaForm::DayZ);
    ASSERT_TRUE(result.Blob) << testing::PrintToString(*result.Failure);
    ASSERT_EQ(result.Blob->Mods.size(), 3U);
    EXPECT_EQ(result.Blob->Mods[0].WorkshopId, 3272518036U);
    EXPECT_EQ(result.Blob->Mods[1].Name, "Umbrella Clothes 1.1");
    EXPECT_EQ(result.Blob->Mods[1].WorkshopId, 1U);
    EXPECT_EQ(result.Blob->Mods[1].IdLength, 2);
    EXPECT_EQ(result.Blob->Mods[1].Hash, 1431594403U);
    EXPECT_EQ(result.Blob->Mods[2].Name, "DoU-NBC-Zombie-Umbrella");
}

struct TCorruption {
    const char* Name;
    std::size_t At;  // the byte of the golden Arma 3 blob that is changed
    char Byte;
    TBlobFailure Failure;
};

void PrintTo(const TCorruption& row, std::ostream* out) {
    *out << row.Name;
}

class BohemiaCorruptions : public testing::TestWithParam<TCorruption> {};

// Offsets of the golden Arma 3 blob (BlobBuilder.h).
const TCorruption kCorruptions[] = {
    {"NameLengthPastEnd", 44, '\x7F', {TBlobError::LengthPastEnd, TBlobField::ModName, 45}},
    {"SignaturePastEnd", 55, '\x40', {TBlobError::LengthPastEnd, TBlobField::Signature, 56}},
    {"IdOfFifteenBytes", 39, '\x0F', {TBlobError::IdTooLong, TBlobField::ModId, 40}},
    {"IdOfNineBytes", 39, '\x09', {TBlobError::IdTooLong, TBlobField::ModId, 40}},
    // The third mod is read from the signatures' bytes, and its name's length is missing.
    {"MoreModsThanSent", 14, '\x05', {TBlobError::FieldCut, TBlobField::ModNameLength, 62}},
    {"MoreSignaturesThanSent", 51, '\xFF', {TBlobError::FieldCut, TBlobField::SignatureLength, 62}},
};

TEST_P(BohemiaCorruptions, AreSaidAndNoModIsOffered) {
    std::string blob = kArma3Blob.Bytes();
    blob[GetParam().At] = GetParam().Byte;
    const TBlobResult result = DecodeBohemiaBlob(blob, TBohemiaForm::Arma3);
    EXPECT_FALSE(result.Blob);
    ASSERT_TRUE(result.Failure);
    EXPECT_EQ(*result.Failure, GetParam().Failure);
}

INSTANTIATE_TEST_SUITE_P(Table, BohemiaCorruptions, testing::ValuesIn(kCorruptions),
                         [](const auto& row) { return std::string(row.param.Name); });

// Every cut of both golden blobs fails at the field it falls in, with that field's error.
TEST(BohemiaRules, EveryCutSaysItsField) {
    for (const auto* golden : {&kArma3Blob, &kDayZBlob}) {
        const std::string bytes = golden->Bytes();
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            SCOPED_TRACE(std::string(golden->Name) + ", first " + std::to_string(length) +
                         " bytes");
            const TBlobResult result =
                DecodeBohemiaBlob(std::string_view(bytes).substr(0, length), golden->Form);
            EXPECT_FALSE(result.Blob);
            ASSERT_TRUE(result.Failure);
            EXPECT_EQ(*result.Failure, golden->CutAt(length));
        }
    }
}

TEST(BohemiaRules, TrailingBytesAreCountedNotRead) {
    const TBlobResult result =
        DecodeBohemiaBlob(kDayZBlob.Bytes() + Bytes("\x07\x00\x09"), TBohemiaForm::DayZ);
    ASSERT_TRUE(result.Blob);
    EXPECT_EQ(result.Blob->TrailingBytes, 3U);
}

// The blob is the game's and its keys': another game's two-byte keys, or one of Bohemia's
// games without chunk keys, is plain rules.
TEST(BohemiaRules, OnlyBohemiasGamesWithChunkKeys) {
    const std::vector<TRule> chunked = ChunkRules(Escape(kDayZBlob.Bytes()), 2);
    EXPECT_FALSE(DecodeBohemiaRules(chunked, 730));
    EXPECT_FALSE(DecodeBohemiaRules(chunked, 0));
    EXPECT_TRUE(DecodeBohemiaRules(chunked, kDayZ));

    std::vector<TRule> plain(2);
    plain[0].RawName = "island";
    plain[1].RawName = Bytes("\x02\x01");  // number past the count: not a chunk's key
    EXPECT_FALSE(DecodeBohemiaRules(plain, kArma3));

    plain.insert(plain.end(), chunked.begin(), chunked.end());
    const auto mixed = DecodeBohemiaRules(plain, kDayZ);
    ASSERT_TRUE(mixed);
    EXPECT_TRUE(mixed->Blob);
    EXPECT_EQ(mixed->PlainRules.size(), 2U);
}

// The same blob read by the other game's layout is not taken for mods: the difficulty bytes
// shift every field after them.
TEST(BohemiaRules, EachGameItsLayout) {
    EXPECT_FALSE(DecodeBohemiaBlob(kArma3Blob.Bytes(), TBohemiaForm::DayZ).Blob);
    EXPECT_FALSE(DecodeBohemiaBlob(kDayZBlob.Bytes(), TBohemiaForm::Arma3).Blob);
}

}  // namespace
