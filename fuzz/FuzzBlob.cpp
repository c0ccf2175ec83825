// SPDX-License-Identifier: MIT
// Fuzzes the reading of Bohemia's binary rules: the input as a rules reply (decoded, then read as
// each of Bohemia's games), as one chunk's escaped value, and as an unescaped blob of either
// layout. A blob is whole or failed, never both, and what it holds fits its layout's bounds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzText.h"
#include "games/BohemiaRules.h"
#include "query/PlayerList.h"

namespace {

constexpr std::uint32_t kArma3 = 107410;
constexpr std::uint32_t kDayZ = 221100;

void CheckBlob(const TBohemiaBlob& blob, std::size_t size) {
    Require(blob.Dlc.Hashes.size() <= 16 && blob.TrailingBytes <= size);
    for (const TBohemiaMod& mod : blob.Mods) {
        Require(mod.IdLength <= 8 && (mod.IdFlags & 0x0F) == 0);
        Require(mod.IsDlc == ((mod.IdFlags & 0x10) != 0));
        Require(mod.IdLength == 8 || mod.WorkshopId >> (8 * mod.IdLength) == 0);
    }
}

void CheckResult(const TBlobResult& result, std::size_t size) {
    Require(result.Blob.has_value() != result.Failure.has_value());
    if (result.Blob) {
        CheckBlob(*result.Blob, size);
    } else {
        Require(result.Failure->Offset <= size);
    }
}

void CheckBlobBytes(std::string_view blob) {
    for (const TBohemiaForm form : {TBohemiaForm::Arma3, TBohemiaForm::DayZ}) {
        CheckResult(DecodeBohemiaBlob(blob, form), blob.size());
    }
}

void CheckRules(const TRuleList& list) {
    for (const std::uint32_t appId : {kArma3, kDayZ}) {
        const std::optional<TBohemiaRules> rules = DecodeBohemiaRules(list.Rules, appId);
        if (!rules) {
            continue;
        }
        Require(!(rules->Blob && rules->Failure) && (rules->Blob || rules->Failure));
        Require(rules->PlainRules.size() < list.Rules.size());
        if (rules->Blob) {
            CheckBlob(*rules->Blob, rules->Joined.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = FuzzText(data, size);
    if (const std::optional<TRuleList> list = DecodeRules(input)) {
        CheckRules(*list);
    }
    std::string unescaped;
    const std::optional<TBlobFailure> bad = UnescapeBlob(input, unescaped);
    Require(bad || unescaped.size() <= input.size());
    if (bad) {
        Require(bad->Error == TBlobError::BadEscape && bad->Offset < input.size());
    } else {
        CheckBlobBytes(unescaped);
    }
    CheckBlobBytes(input);
    return 0;
}
