// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "address/NetAddress.h"

// Entries found by an address and port: open addressing over the caller's own records (a batch's
// servers), each slot an entry's index and its key that entry's address, so that a hundred
// thousand servers cost a few bytes each here rather than a node each. Linear probing; an erased
// slot pulls the entries after it back, so that no search ever crosses a hole it should not.
template <typename TKeyOf>
class TAddressIndex {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // `keyOf(index)` is the address of entry `index`, unchanged while the entry is in the index.
    explicit TAddressIndex(TKeyOf keyOf) : keyOf_(keyOf) {}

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

    // The entry at `address`, or kNone.
    std::uint32_t Find(const TSocketAddr& address) const {
        if (slots_.empty()) {
            return kNone;
        }
        for (std::size_t at = Home(address);; at = Next(at)) {
            const std::uint32_t index = slots_[at];
            if (index == kNone || keyOf_(index) == address) {
                return index;
            }
        }
    }

    // Adds entry `index` at its address; when another is there already, that one's index (and
    // nothing is added), else kNone.
    std::uint32_t Insert(std::uint32_t index) {
        if (2 * (count_ + 1) > slots_.size()) {
            Rehash(std::max<std::size_t>(16, 2 * slots_.size()));
        }
        const TSocketAddr& address = keyOf_(index);
        std::size_t at = Home(address);
        for (; slots_[at] != kNone; at = Next(at)) {
            if (keyOf_(slots_[at]) == address) {
                return slots_[at];
            }
        }
        slots_[at] = index;
        ++count_;
        return kNone;
    }

    void Erase(const TSocketAddr& address) {
        if (slots_.empty()) {
            return;
        }
        std::size_t hole = Home(address);
        for (; slots_[hole] != kNone; hole = Next(hole)) {
            if (keyOf_(slots_[hole]) == address) {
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
    std::size_t Home(const TSocketAddr& address) const {
        const std::uint64_t hash = TSocketAddrHash()(address);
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
