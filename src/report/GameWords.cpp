// SPDX-License-Identifier: MIT
#include "report/GameWords.h"

#include <array>
#include <cstddef>

namespace {

struct TBlobErrorWords {
    std::string_view Code;
    std::string_view Text;  // with the field's name after it, where a field is named
};

// In the order of TBlobError.
constexpr std::array<TBlobErrorWords, 7> kBlobErrors = {{
    {"chunk_missing", "нет фрагмента"},
    {"chunk_duplicate", "фрагмент повторён"},
    {"chunk_counts_differ", "фрагменты расходятся в числе фрагментов"},
    {"bad_escape", "неверная escape-последовательность"},
    {"field_cut", "данные оборваны в поле"},
    {"length_past_end", "длина выходит за конец данных в поле"},
    {"id_too_long", "ID мастерской длиннее 8 байт в поле"},
}};
// Compares the counts only, and relies on IdTooLong staying the last enumerator. Two swapped rows
// would still compile and give wrong words, so a new error needs its row at the matching position.
static_assert(kBlobErrors.size() == static_cast<std::size_t>(TBlobError::IdTooLong) + 1);

struct TBlobFieldWords {
    std::string_view Key;
    std::string_view Label;
};

// In the order of TBlobField.
constexpr std::array<TBlobFieldWords, 15> kBlobFields = {{
    {"chunks", "фрагменты"},
    {"version", "версия"},
    {"overflow", "флаги"},
    {"dlc_flags", "флаги DLC"},
    {"difficulty", "сложность"},
    {"dlc_hash", "хеш DLC"},
    {"mod_count", "число модов"},
    {"mod_hash", "хеш мода"},
    {"mod_id_length", "длина ID мода"},
    {"mod_id", "ID мода"},
    {"mod_name_length", "длина имени мода"},
    {"mod_name", "имя мода"},
    {"signature_count", "число подписей"},
    {"signature_length", "длина подписи"},
    {"signature", "подпись"},
}};
static_assert(kBlobFields.size() == static_cast<std::size_t>(TBlobField::Signature) + 1);

}  // namespace

// The enumerator's value is the index, with no bounds check: pass declared enumerators only.
std::string_view BlobErrorCode(TBlobError error) {
    return kBlobErrors[static_cast<std::size_t>(error)].Code;
}

std::string_view BlobFieldKey(TBlobField field) {
    return kBlobFields[static_cast<std::size_t>(field)].Key;
}

// The meaning of Offset depends on the error: for a missing or repeated chunk it is printed as the
// chunk's number, otherwise as a byte offset. A missing chunk with Offset 2 gives "нет фрагмента
// 2".
std::string BlobFailureText(const TBlobFailure& failure) {
    std::string text(kBlobErrors[static_cast<std::size_t>(failure.Error)].Text);
    const std::string where = std::to_string(failure.Offset);
    switch (failure.Error) {
        case TBlobError::ChunkMissing:
        case TBlobError::ChunkDuplicate:
            return text + " " + where;
        case TBlobError::ChunkCountsDiffer:
            return text;
        case TBlobError::BadEscape:
            return text + " (смещение " + where + " в присланных байтах)";
        // The errors left are those whose Text ends in "в поле", so the field's label completes
        // the phrase. FieldCut in ModName at 40 gives "данные оборваны в поле «имя мода» (смещение
        // 40)". An error added without its own case lands here too and needs the same ending.
        default:
            break;
    }
    text += " «";
    text += kBlobFields[static_cast<std::size_t>(failure.Field)].Label;
    return text + "» (смещение " + where + ")";
}

// No hints give an empty string. Each hint's Game is dereferenced unchecked, so it must not be
// null.
std::string PortHintText(std::uint16_t port, std::span<const TQueryPortHint> hints) {
    if (hints.empty()) {
        return {};
    }
    std::string text = std::to_string(port) + " — игровой порт ";
    if (hints.size() == 1) {
        text += hints.front().Game->DisplayName;
        return text + "; на запросы он отвечает на порту " +
               std::to_string(hints.front().QueryPort);
    }
    for (std::size_t i = 0; i < hints.size(); ++i) {
        if (i > 0) {
            // The last name is joined by "и", those before it by commas: three hints read "A, B и
            // C", two read "A и B".
            text += i + 1 == hints.size() ? " и " : ", ";
        }
        text += hints[i].Game->DisplayName;
        text += " (запросы — на порту " + std::to_string(hints[i].QueryPort) + ")";
    }
    return text;
}

std::string GamePortHintEnglish(std::uint16_t port, const TQueryPortHint& hint) {
    return std::to_string(port) + " is " + std::string(hint.Game->DisplayName) +
           "'s game port; its queries are answered on " + std::to_string(hint.QueryPort);
}

std::string PortHintEnglish(std::uint16_t port, std::span<const TQueryPortHint> hints) {
    if (hints.empty()) {
        return {};
    }
    // One hint gets the simpler sentence, shared with GamePortHintEnglish; the list below
    // therefore has at least two entries, and its last one is joined by "and".
    if (hints.size() == 1) {
        return GamePortHintEnglish(port, hints.front());
    }
    std::string text = std::to_string(port) + " is the game port of ";
    for (std::size_t i = 0; i < hints.size(); ++i) {
        if (i > 0) {
            text += i + 1 == hints.size() ? " and " : ", ";
        }
        text += hints[i].Game->DisplayName;
        text += " (queries on " + std::to_string(hints[i].QueryPort) + ")";
    }
    return text;
}
