// SPDX-License-Identifier: MIT
#pragma once

// The tests' builder of Bohemia's rules: golden blobs field by field, their escaping, and their
// cutting into chunk rules, so that cuts, corruptions and orders are derived, not typed again.

#include <string>
#include <string_view>
#include <vector>

#include "ReplyTestData.h"
#include "games/BohemiaRules.h"
#include "query/PlayerList.h"

// One field of a golden blob, and the error a blob that ends inside it gives.
struct TGoldenBlobField {
    TBlobField Field;
    std::string Bytes;
    TBlobError CutAs = TBlobError::FieldCut;
};

struct TGoldenBlob {
    const char* Name;
    TBohemiaForm Form;
    std::vector<TGoldenBlobField> Fields;

    std::string Bytes() const {
        std::string bytes;
        for (const TGoldenBlobField& field : Fields) {
            bytes += field.Bytes;
        }
        return bytes;
    }

    // The failure of the first `length` bytes: the field they end in, where it starts.
    TBlobFailure CutAt(std::size_t length) const {
        std::size_t start = 0;
        for (const TGoldenBlobField& field : Fields) {
            if (start + field.Bytes.size() > length) {
                return TBlobFailure{field.CutAs, field.Field, start};
            }
            start += field.Bytes.size();
        }
        return TBlobFailure{};
    }
};

// A name's two fields: its length byte and its text, which a cut leaves past the end.
inline std::vector<TGoldenBlobField> NameFields(TBlobField lengthField, TBlobField textField,
                                                std::string_view text) {
    return {{lengthField, std::string(1, static_cast<char>(text.size()))},
            {textField, std::string(text), TBlobError::LengthPastEnd}};
}

inline TGoldenBlob Golden(const char* name, TBohemiaForm form,
                          std::vector<std::vector<TGoldenBlobField>> parts) {
    TGoldenBlob blob{name, form, {}};
    for (auto& part : parts) {
        blob.Fields.insert(blob.Fields.end(), part.begin(), part.end());
    }
    return blob;
}

using F = TBlobField;

// Arma 3, built to "Arma 3: ServerBrowserProtocol3" (offsets in the unescaped blob): Karts and
// Apex owned, a DLC's mod and a workshop mod, two keys. The Apex hash holds 01, 00 and FF, the
// three bytes that are sent escaped.
inline const TGoldenBlob kArma3Blob =
    Golden("Arma3", TBohemiaForm::Arma3,
           {{{F::Version, Bytes("\x03")},              // 0
             {F::Overflow, Bytes("\x00")},             // 1
             {F::DlcFlags, Bytes("\x11\x00")},         // 2: Karts 0x0001, Apex 0x0010
             {F::Difficulty, Bytes("\x93\x01")},       // 4: level 3, AI 2, 3rd person, crosshair
             {F::DlcHash, Bytes("\x78\x56\x34\x12")},  // 6: Karts
             {F::DlcHash, Bytes("\x01\x00\xFF\x7F")},  // 10: Apex
             {F::ModCount, Bytes("\x02")},             // 14
             {F::ModHash, Bytes("\xEF\xBE\xAD\xDE")},  // 15
             {F::ModIdLength, Bytes("\x13")},          // 19: 3 bytes, DLC
             {F::ModId, Bytes("\xAC\x07\x06"), TBlobError::LengthPastEnd}},      // 20: 395180
            NameFields(F::ModNameLength, F::ModName, "Arma 3 Apex"),             // 23
            {{F::ModHash, Bytes("\x11\x22\x33\x44")},                            // 35
             {F::ModIdLength, Bytes("\x04")},                                    // 39
             {F::ModId, Bytes("\x15\xE4\xDE\x1A"), TBlobError::LengthPastEnd}},  // 40: 450814997
            NameFields(F::ModNameLength, F::ModName, "CBA_A3"),                  // 44
            {{F::SignatureCount, Bytes("\x02")}},                                // 51
            NameFields(F::SignatureLength, F::Signature, "a3"),                  // 52
            NameFields(F::SignatureLength, F::Signature, "cba_v3")});            // 55; 62 bytes

inline const TBohemiaBlob kArma3Decoded{
    3,
    0,
    TBohemiaDlc{0x0011, {0x12345678, 0x7FFF0001}},
    TBohemiaDifficulty{3, 2, false, true, true, 0x0193},
    {{"Arma 3 Apex", 395180, 0xDEADBEEF, true, 3, 0x10},
     {"CBA_A3", 450814997, 0x44332211, false, 4, 0x00}},
    {"a3", "cba_v3"},
    0,
};

// DayZ, the blob of the Namalsk server's reply (ValvePython/steam issue #358; the hashes' bytes
// that its dump lost are ours), unescaped.
inline const TGoldenBlob kDayZBlob =
    Golden("DayZ", TBohemiaForm::DayZ,
           {{{F::Version, Bytes("\x01")},                                        // 0
             {F::Overflow, Bytes("\x00")},                                       // 1
             {F::DlcFlags, Bytes("\x00\x00")},                                   // 2
             {F::ModCount, Bytes("\x02")},                                       // 4
             {F::ModHash, Bytes("\x9A\x8B\x7C\x5F")},                            // 5
             {F::ModIdLength, Bytes("\x04")},                                    // 9
             {F::ModId, Bytes("\x49\x54\x76\x88"), TBlobError::LengthPastEnd}},  // 10
            NameFields(F::ModNameLength, F::ModName, "Namalsk Island"),          // 14
            {{F::ModHash, Bytes("\x23\xE2\x82\x3A")},                            // 29
             {F::ModIdLength, Bytes("\x13")},                                    // 33
             {F::ModId, Bytes("\xD4\x92\x11"), TBlobError::LengthPastEnd}},      // 34
            NameFields(F::ModNameLength, F::ModName, "Livonia DLC"),             // 37
            {{F::SignatureCount, Bytes("\x03")}},                                // 49
            NameFields(F::SignatureLength, F::Signature, "CrimsonZamboni"),      // 50
            NameFields(F::SignatureLength, F::Signature, "dayz"),                // 65
            NameFields(F::SignatureLength, F::Signature, "sumrak")});            // 70; 77 bytes

// Bohemia's escapes: 01 -> 01 01, 00 -> 01 02, FF -> 01 03.
inline std::string Escape(std::string_view blob) {
    std::string escaped;
    for (const char byte : blob) {
        if (byte == '\x01' || byte == '\0' || byte == '\xFF') {
            escaped.push_back('\x01');
            escaped.push_back(byte == '\x01' ? '\x01' : byte == '\0' ? '\x02' : '\x03');
        } else {
            escaped.push_back(byte);
        }
    }
    return escaped;
}

inline TRule ChunkRule(std::size_t number, std::size_t count, std::string_view value) {
    TRule rule;
    rule.RawName = {static_cast<char>(number), static_cast<char>(count)};
    rule.RawValue = std::string(value);
    return rule;
}

// `escaped` cut into `count` chunks of nearly one size, in order.
inline std::vector<TRule> ChunkRules(std::string_view escaped, std::size_t count) {
    std::vector<TRule> rules;
    std::size_t start = 0;
    for (std::size_t number = 1; number <= count; ++number) {
        const std::size_t end = escaped.size() * number / count;
        rules.push_back(ChunkRule(number, count, escaped.substr(start, end - start)));
        start = end;
    }
    return rules;
}
