// SPDX-License-Identifier: MIT
// Fuzzes the reader of Arma 3's game tags: whatever the keywords, each tag it could not read is
// kept as sent (a part of the keywords between commas, never empty), and the texts it read are
// parts of the keywords too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzText.h"
#include "games/ArmaTags.h"

namespace {

bool PartOf(std::string_view keywords, const std::string& text) {
    return !text.empty() && text.find(',') == std::string::npos &&
           keywords.find(text) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view keywords = FuzzText(data, size);
    const TArmaTags tags = ReadArmaTags(keywords);
    for (const std::string& tag : tags.Unread) {
        Require(PartOf(keywords, tag) && tag.front() != ' ' && tag.back() != ' ');
    }
    for (const auto* text : {&tags.GameType, &tags.LoadedContentHash, &tags.Country}) {
        Require(!*text || PartOf(keywords, **text));
    }
    return 0;
}
