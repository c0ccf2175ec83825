// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/PlayerList.h"

// Bohemia's games (Arma 3, DayZ) answer the rules question with one binary blob, cut into rules
// whose two-byte keys number the chunks, and then their plain rules ("island", "requiredVersion",
// ...). This reads the blob into typed values; wording them is each front end's. Bohemia's
// "Arma 3: ServerBrowserProtocol3" page describes the layout.

// The two packings: Arma 3's sends the difficulty, DayZ's does not.
enum class TBohemiaForm { Arma3, DayZ };

// The form a game sends, by the application id of its information reply; none for other games.
// The blob is recognised by the game and its chunk keys, never by what a value looks like.
std::optional<TBohemiaForm> BohemiaFormOf(std::uint32_t appId);

// Why a blob was not decoded.
enum class TBlobError {
    ChunkMissing,       // a chunk number from 1 to the count has no rule
    ChunkDuplicate,     // two rules carry one chunk number
    ChunkCountsDiffer,  // the keys disagree on the chunks' count
    BadEscape,          // 01 followed by anything but 01, 02 or 03, or ending the blob
    FieldCut,           // the blob ends inside a field of fixed size
    LengthPastEnd,      // a length byte says more than the blob still holds
    IdTooLong,          // a workshop id longer than 8 bytes
};

// The field a decoding stopped at, in the order the layout sends them.
enum class TBlobField {
    Chunks,  // the chunks and their escapes, before any field
    Version,
    Overflow,
    DlcFlags,
    Difficulty,  // Arma 3 only
    DlcHash,
    ModCount,
    ModHash,
    ModIdLength,
    ModId,
    ModNameLength,
    ModName,
    SignatureCount,
    SignatureLength,
    Signature,
};

struct TBlobFailure {
    TBlobError Error = TBlobError::FieldCut;
    TBlobField Field = TBlobField::Chunks;
    // Where: the chunk's number for a missing or repeated chunk, the offset in the joined, escaped
    // values for a bad escape, else the offset in the unescaped blob where the field starts.
    std::size_t Offset = 0;
    bool operator==(const TBlobFailure&) const = default;
};

// One mod the server runs, or one DLC it requires (IsDlc).
struct TBohemiaMod {
    std::string Name;  // the bytes as sent (UTF-8 on every server seen)
    std::uint64_t WorkshopId = 0;
    std::uint32_t Hash = 0;
    bool IsDlc = false;
    std::uint8_t IdLength = 0;  // the id's bytes as its length byte says (4 for most)
    std::uint8_t IdFlags = 0;   // the length byte's upper bits as sent (0x10 is IsDlc)
    bool operator==(const TBohemiaMod&) const = default;
};

// Arma 3's difficulty: the level and the AI level (each 0 to 7), then its flags.
struct TBohemiaDifficulty {
    std::uint8_t Level = 0;
    std::uint8_t AiLevel = 0;
    bool AdvancedFlightModel = false;
    bool ThirdPersonView = false;
    bool WeaponCrosshair = false;
    std::uint16_t Bits = 0;  // the two bytes as sent, first byte low
    bool operator==(const TBohemiaDifficulty&) const = default;
};

// The DLC flags (bit 0x0001 Karts, 0x0002 Marksmen, ... on Arma 3) and a hash for each bit set,
// lowest bit first.
struct TBohemiaDlc {
    std::uint16_t Flags = 0;
    std::vector<std::uint32_t> Hashes;
    bool operator==(const TBohemiaDlc&) const = default;
};

// What the blob holds.
struct TBohemiaBlob {
    std::uint8_t Version = 0;
    std::uint8_t Overflow = 0;  // the general flags, as sent
    TBohemiaDlc Dlc;
    std::optional<TBohemiaDifficulty> Difficulty;  // Arma 3 only
    std::vector<TBohemiaMod> Mods;
    std::vector<std::string> Signatures;  // the key names the server accepts
    std::size_t TrailingBytes = 0;        // bytes after the signatures, not read
    bool operator==(const TBohemiaBlob&) const = default;
};

struct TBohemiaRules {
    TBohemiaForm Form = TBohemiaForm::Arma3;
    // The chunks' values joined in the order of their numbers, as sent (still escaped): what a
    // failed decoding leaves to show.
    std::string Joined;
    // The decoded blob; none when it could not be decoded, and then Failure says why. A blob is
    // decoded whole or not at all: no fragment is ever offered as a mod's name.
    std::optional<TBohemiaBlob> Blob;
    std::optional<TBlobFailure> Failure;
    std::vector<TRule> PlainRules;  // every rule that is not a chunk, in reply order
};

// Reads the rules of a server whose information reply gave `appId`: none when the game is not
// one of Bohemia's, or when no rule has a chunk's key (the rules are then all plain).
std::optional<TBohemiaRules> DecodeBohemiaRules(const std::vector<TRule>& rules,
                                                std::uint32_t appId);

// The two steps after the chunks are joined, for the tests and the fuzzer; pure, and neither
// reads past its bytes. The escaped values into `unescaped` (appended; none when every escape is
// whole), then the unescaped blob by its form's layout.
std::optional<TBlobFailure> UnescapeBlob(std::string_view joined, std::string& unescaped);

struct TBlobResult {
    std::optional<TBohemiaBlob> Blob;     // when whole
    std::optional<TBlobFailure> Failure;  // else why not
};
TBlobResult DecodeBohemiaBlob(std::string_view unescaped, TBohemiaForm form);
