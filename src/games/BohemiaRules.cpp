// SPDX-License-Identifier: MIT
#include "games/BohemiaRules.h"

#include <array>
#include <bit>
#include <utility>

#include "query/ByteReader.h"

namespace {

// Steam's application ids of the games' clients, as their information replies carry them.
constexpr std::uint32_t kArma3AppId = 107410;
constexpr std::uint32_t kDayZAppId = 221100;

constexpr std::uint8_t kEscape = 0x01;
constexpr std::size_t kMaxIdBytes = 8;  // a workshop id is a 64-bit number
constexpr std::uint8_t kIdLengthBits = 0x0F;
constexpr std::uint8_t kIdDlcBit = 0x10;

// A chunk's key: its number and the chunks' count, one byte each, both from 1.
bool IsChunkKey(std::string_view key) {
    if (key.size() != 2) {
        return false;
    }
    const auto number = static_cast<std::uint8_t>(key[0]);
    const auto count = static_cast<std::uint8_t>(key[1]);
    return number >= 1 && count >= 1 && number <= count;
}

TBlobFailure ChunkFailure(TBlobError error, std::size_t number) {
    return TBlobFailure{error, TBlobField::Chunks, number};
}

// The chunks' values joined in the order of their numbers; every number from 1 to the count
// must come exactly once, in whatever order the rules list them. A failure still joins what
// came (in number order, or in reply order when the counts differ), so that nothing is lost.
std::optional<TBlobFailure> JoinChunks(const std::vector<const TRule*>& chunks,
                                       std::string& joined) {
    const auto count = static_cast<std::uint8_t>(chunks.front()->RawName[1]);
    std::array<const TRule*, 256> byNumber{};
    std::optional<TBlobFailure> failure;
    std::size_t size = 0;
    for (const TRule* chunk : chunks) {
        size += chunk->RawValue.size();
        const auto number = static_cast<std::uint8_t>(chunk->RawName[0]);
        if (static_cast<std::uint8_t>(chunk->RawName[1]) != count) {
            failure = ChunkFailure(TBlobError::ChunkCountsDiffer, number);
        } else if (byNumber[number] != nullptr) {
            failure = failure ? failure : ChunkFailure(TBlobError::ChunkDuplicate, number);
        } else {
            byNumber[number] = chunk;
        }
    }
    joined.reserve(size);
    if (failure && failure->Error == TBlobError::ChunkCountsDiffer) {
        for (const TRule* chunk : chunks) {
            joined += chunk->RawValue;
        }
        return failure;
    }
    for (std::size_t number = 1; number <= count; ++number) {
        if (byNumber[number] != nullptr) {
            joined += byNumber[number]->RawValue;
        } else if (!failure) {
            failure = ChunkFailure(TBlobError::ChunkMissing, number);
        }
    }
    return failure;
}

// The blob's fields, read through the bounded reader; the first field that cannot be read is
// the failure, and every later read fails with it kept.
class TBlobCursor {
public:
    explicit TBlobCursor(std::string_view blob) : reader_(blob), size_(blob.size()) {}

    bool Byte(std::uint8_t& value, TBlobField field) {
        return Ok() && (reader_.ReadByte(value) || Fail(TBlobError::FieldCut, field));
    }
    bool UInt16(std::uint16_t& value, TBlobField field) {
        return Ok() && (reader_.ReadUInt16LE(value) || Fail(TBlobError::FieldCut, field));
    }
    bool UInt32(std::uint32_t& value, TBlobField field) {
        return Ok() && (reader_.ReadUInt32LE(value) || Fail(TBlobError::FieldCut, field));
    }

    // `length` bytes, least significant first: a workshop id.
    bool Number(std::size_t length, std::uint64_t& value, TBlobField field) {
        if (!Fits(length, field)) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t byte = 0;
            reader_.ReadByte(byte);
            value |= std::uint64_t{byte} << (8 * i);
        }
        return true;
    }

    // A length byte and that many bytes of text.
    bool Text(std::string& text, TBlobField lengthField, TBlobField textField) {
        std::uint8_t length = 0;
        if (!Byte(length, lengthField) || !Fits(length, textField)) {
            return false;
        }
        text.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t byte = 0;
            reader_.ReadByte(byte);
            text.push_back(static_cast<char>(byte));
        }
        return true;
    }

    bool Fail(TBlobError error, TBlobField field) {
        if (!failure_) {
            failure_ = TBlobFailure{error, field, Offset()};
        }
        return false;
    }

    bool Ok() const { return !failure_; }
    std::size_t Remaining() const { return reader_.Remaining(); }
    const std::optional<TBlobFailure>& Failure() const { return failure_; }

private:
    std::size_t Offset() const { return size_ - reader_.Remaining(); }
    bool Fits(std::size_t length, TBlobField field) {
        return Ok() && (length <= reader_.Remaining() || Fail(TBlobError::LengthPastEnd, field));
    }

    TByteReader reader_;
    std::size_t size_;
    std::optional<TBlobFailure> failure_;
};

// Arma 3's two difficulty bytes: level (bits 0-2), AI level (3-5), advanced flight model (6),
// third person view (7); then weapon crosshair (bit 0 of the second byte).
TBohemiaDifficulty DifficultyOf(std::uint16_t bits) {
    TBohemiaDifficulty difficulty;
    difficulty.Bits = bits;
    difficulty.Level = static_cast<std::uint8_t>(bits & 0x07);
    difficulty.AiLevel = static_cast<std::uint8_t>((bits >> 3) & 0x07);
    difficulty.AdvancedFlightModel = (bits & 0x0040) != 0;
    difficulty.ThirdPersonView = (bits & 0x0080) != 0;
    difficulty.WeaponCrosshair = (bits & 0x0100) != 0;
    return difficulty;
}

//   version(1) overflow(1) dlcFlags(2)
//   Arma 3 only: difficulty(2)
//   { dlcHash(4) } for each DLC flag set
bool ReadHead(TBlobCursor& cursor, TBohemiaForm form, TBohemiaBlob& blob) {
    if (!cursor.Byte(blob.Version, TBlobField::Version) ||
        !cursor.Byte(blob.Overflow, TBlobField::Overflow) ||
        !cursor.UInt16(blob.Dlc.Flags, TBlobField::DlcFlags)) {
        return false;
    }
    if (form == TBohemiaForm::Arma3) {
        std::uint16_t bits = 0;
        if (!cursor.UInt16(bits, TBlobField::Difficulty)) {
            return false;
        }
        blob.Difficulty = DifficultyOf(bits);
    }
    const int hashes = std::popcount(blob.Dlc.Flags);
    blob.Dlc.Hashes.reserve(static_cast<std::size_t>(hashes));
    for (int i = 0; i < hashes; ++i) {
        std::uint32_t hash = 0;
        if (!cursor.UInt32(hash, TBlobField::DlcHash)) {
            return false;
        }
        blob.Dlc.Hashes.push_back(hash);
    }
    return true;
}

//   hash(4) idLength(1: length in the low 4 bits, 0x10 DLC) id(idLength & 0x0F, LE)
//   nameLength(1) name
bool ReadMod(TBlobCursor& cursor, TBohemiaMod& mod) {
    std::uint8_t lengthByte = 0;
    if (!cursor.UInt32(mod.Hash, TBlobField::ModHash) ||
        !cursor.Byte(lengthByte, TBlobField::ModIdLength)) {
        return false;
    }
    mod.IdLength = lengthByte & kIdLengthBits;
    mod.IdFlags = lengthByte & static_cast<std::uint8_t>(~kIdLengthBits);
    mod.IsDlc = (lengthByte & kIdDlcBit) != 0;
    if (mod.IdLength > kMaxIdBytes) {
        return cursor.Fail(TBlobError::IdTooLong, TBlobField::ModId);
    }
    return cursor.Number(mod.IdLength, mod.WorkshopId, TBlobField::ModId) &&
           cursor.Text(mod.Name, TBlobField::ModNameLength, TBlobField::ModName);
}

//   modCount(1) { mod } ...  signatureCount(1) { length(1) name } ...
bool ReadLists(TBlobCursor& cursor, TBohemiaBlob& blob) {
    std::uint8_t mods = 0;
    if (!cursor.Byte(mods, TBlobField::ModCount)) {
        return false;
    }
    blob.Mods.reserve(mods);
    for (std::size_t i = 0; i < mods; ++i) {
        if (!ReadMod(cursor, blob.Mods.emplace_back())) {
            return false;
        }
    }
    std::uint8_t signatures = 0;
    if (!cursor.Byte(signatures, TBlobField::SignatureCount)) {
        return false;
    }
    blob.Signatures.reserve(signatures);
    for (std::size_t i = 0; i < signatures; ++i) {
        if (!cursor.Text(blob.Signatures.emplace_back(), TBlobField::SignatureLength,
                         TBlobField::Signature)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<TBohemiaForm> BohemiaFormOf(std::uint32_t appId) {
    switch (appId) {
        case kArma3AppId:
            return TBohemiaForm::Arma3;
        case kDayZAppId:
            return TBohemiaForm::DayZ;
        default:
            return std::nullopt;
    }
}

// Bohemia's escapes, which keep 00 (the rules' string end) and FF out of the values:
//   01 01 -> 01    01 02 -> 00    01 03 -> FF
std::optional<TBlobFailure> UnescapeBlob(std::string_view joined, std::string& unescaped) {
    TByteReader reader(joined);
    unescaped.reserve(unescaped.size() + joined.size());
    std::uint8_t byte = 0;
    while (reader.ReadByte(byte)) {
        if (byte != kEscape) {
            unescaped.push_back(static_cast<char>(byte));
            continue;
        }
        std::uint8_t code = 0;
        const std::size_t at = joined.size() - reader.Remaining() - 1;
        if (!reader.ReadByte(code) || code < 0x01 || code > 0x03) {
            return TBlobFailure{TBlobError::BadEscape, TBlobField::Chunks, at};
        }
        static constexpr std::array<char, 3> kMeaning = {'\x01', '\x00', '\xFF'};
        unescaped.push_back(kMeaning[code - 1U]);
    }
    return std::nullopt;
}

// Bohemia's "Arma 3: ServerBrowserProtocol3" layout, as Arma 3 sends it; DayZ leaves out the
// difficulty (public dumps of DayZ's rules show the DLC hashes right after the flags):
//   head (ReadHead), mods and signatures (ReadLists), then nothing this reads.
TBlobResult DecodeBohemiaBlob(std::string_view unescaped, TBohemiaForm form) {
    TBlobCursor cursor(unescaped);
    TBohemiaBlob blob;
    if (!ReadHead(cursor, form, blob) || !ReadLists(cursor, blob)) {
        return TBlobResult{std::nullopt, cursor.Failure()};
    }
    blob.TrailingBytes = cursor.Remaining();
    return TBlobResult{std::move(blob), std::nullopt};
}

std::optional<TBohemiaRules> DecodeBohemiaRules(const std::vector<TRule>& rules,
                                                std::uint32_t appId) {
    const std::optional<TBohemiaForm> form = BohemiaFormOf(appId);
    if (!form) {
        return std::nullopt;
    }
    TBohemiaRules result;
    result.Form = *form;
    std::vector<const TRule*> chunks;
    chunks.reserve(rules.size());
    for (const TRule& rule : rules) {
        if (IsChunkKey(rule.RawName)) {
            chunks.push_back(&rule);
        } else {
            result.PlainRules.push_back(rule);
        }
    }
    if (chunks.empty()) {
        return std::nullopt;
    }
    result.Failure = JoinChunks(chunks, result.Joined);
    if (result.Failure) {
        return result;
    }
    std::string unescaped;
    result.Failure = UnescapeBlob(result.Joined, unescaped);
    if (result.Failure) {
        return result;
    }
    TBlobResult decoded = DecodeBohemiaBlob(unescaped, *form);
    result.Blob = std::move(decoded.Blob);
    result.Failure = decoded.Failure;
    return result;
}
