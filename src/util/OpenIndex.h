// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// Entries found by a key (an address and port, a text): open addressing over the caller's own
// records (a batch's servers, a list's lines), each slot an entry's index and its key what
// `keyOf` gives for that entry, so that a hundred thousand entries cost a few bytes each here
// rather than a node each. Linear probing; an erased
// slot pulls the entries after it back, so that no search ever crosses a hole it should not.
template <typename TKeyOf, typename THash>
class TOpenIndex {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    using TKey = std::decay_t<std::invoke_result_t<TKeyOf, std::uint32_t>>;

    // `keyOf(index)` is the key of entry `index`, unchanged while the entry is in the index.
    explicit TOpenIndex(TKeyOf keyOf) : keyOf_(keyOf) {}

    // Room for `count` at half load.
    void Reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) {
            capacity *= 2;
        }
        if (capacity > slots_.size()) {
            Rehash(capacity);
        }
    }

    // The entry of `key`, or kNone.
    std::uint32_t Find(const TKey& key) const {
        if (slots_.empty()) {
            return kNone;
        }
        for (std::size_t at = Home(key);; at = Next(at)) {
            const std::uint32_t index = slots_[at];
            if (index == kNone || keyOf_(index) == key) {
                return index;
            }
        }
    }

    // Adds entry `index` under its key; when another has that key already, that one's index (and
    // nothing is added), else kNone.
    std::uint32_t Insert(std::uint32_t index) {
        if (2 * (count_ + 1) > slots_.size()) {
            Rehash(std::max<std::size_t>(16, 2 * slots_.size()));
        }
        const TKey& key = keyOf_(index);
        std::size_t at = Home(key);
        for (; slots_[at] != kNone; at = Next(at)) {
            if (keyOf_(slots_[at]) == key) {
                return slots_[at];
            }
        }
        slots_[at] = index;
        ++count_;
        return kNone;
    }

    // Removes the entry of `key`, if one is there.
    void Erase(const TKey& key) {
        if (slots_.empty()) {
            return;
        }
        std::size_t hole = Home(key);
        for (; slots_[hole] != kNone; hole = Next(hole)) {
            if (keyOf_(slots_[hole]) == key) {
                break;
            }
        }
        if (slots_[hole] == kNone) {
            return;
        }
        slots_[hole] = kNone;
        --count_;
        // Every entry of the run after the hole that the hole now cuts off from its home moves
        // into it.
        for (std::size_t at = Next(hole); slots_[at] != kNone; at = Next(at)) {
            const std::size_t home = Home(keyOf_(slots_[at]));
            const bool cutOff =
                hole <= at ? (home <= hole || home > at) : (home <= hole && home > at);
            if (cutOff) {
                slots_[hole] = slots_[at];
                slots_[at] = kNone;
                hole = at;
            }
        }
    }

private:
    std::size_t Home(const TKey& key) const {
        const std::uint64_t hash = THash()(key);
        return static_cast<std::size_t>(hash ^ (hash >> 29)) & (slots_.size() - 1);
    }
    std::size_t Next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }

    void Rehash(std::size_t capacity) {
        std::vector<std::uint32_t> old(capacity, kNone);
        old.swap(slots_);
        count_ = 0;
        for (const std::uint32_t index : old) {
            if (index != kNone) {
                Insert(index);
            }
        }
    }

    TKeyOf keyOf_;
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};
