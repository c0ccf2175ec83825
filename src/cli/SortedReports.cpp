// SPDX-License-Identifier: MIT
#include "cli/SortedReports.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace {

// Blocks of this size hold the parts, one after another; a longer part gets a block of its own.
// Many small pieces would each cost a heap entry; one growing buffer would be copied whole, twice
// its size at once, each time it grows.
constexpr std::size_t kBlockBytes = 1024 * 1024;

// Whether `x` goes before `y` by `key`; servers without the field go last either way.
bool Before(const TSortKey& key, const TFieldValue& x, const TFieldValue& y) {
    const bool xNone = std::holds_alternative<std::monostate>(x);
    const bool yNone = std::holds_alternative<std::monostate>(y);
    if (xNone || yNone) {
        return !xNone && yNone;
    }
    return key.Descending ? y < x : x < y;
}

}  // namespace

std::string_view TSortedReports::Keep(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    if (bytes.size() > blockFree_) {
        const std::size_t size = std::max(kBlockBytes, bytes.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        blockEnd_ = blocks_.back().get();
        blockFree_ = size;
    }
    char* const kept = blockEnd_;
    std::memcpy(kept, bytes.data(), bytes.size());
    blockEnd_ += bytes.size();
    blockFree_ -= bytes.size();
    return {kept, bytes.size()};
}

void TSortedReports::Add(std::size_t index, const TSortKey& key, const TServerReport& report,
                         std::string_view worded) {
    TFieldValue value = key.Field->Value(report);
    if (const auto* text = std::get_if<std::string_view>(&value)) {
        value = Keep(*text);  // the report's own text is gone once it is worded
    }
    entries_.push_back({value, Keep(worded), static_cast<std::uint32_t>(index)});
}

void TSortedReports::Take(const TSortKey& key,
                          const std::function<void(std::string_view worded)>& part) {
    // Ties keep the order of the list, not the order the servers finished in.
    std::sort(entries_.begin(), entries_.end(), [&key](const TEntry& a, const TEntry& b) {
        if (Before(key, a.Key, b.Key)) {
            return true;
        }
        return !Before(key, b.Key, a.Key) && a.Index < b.Index;
    });
    for (const TEntry& entry : entries_) {
        part(entry.Worded);
    }
    entries_.clear();
    entries_.shrink_to_fit();
    blocks_.clear();
    blockFree_ = 0;
    blockEnd_ = nullptr;
}
