// SPDX-License-Identifier: MIT
// The batch's blocks of answers and outcomes: what is carved from a block keeps its bytes, and
// its block, after the arena and its neighbours in the block are gone, on whichever thread lets
// go of it last. Under the sanitizers a block freed early is a use after free, and one never
// freed a leak.
#include "util/BlockArena.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct TOwner {
    std::string Text;
    std::vector<std::size_t> Numbers;
};

TEST(BlockArena, WhatItCarvesOutlivesTheArenaAndItsNeighbours) {
    // Blocks of 256 bytes: texts up to 90 bytes fill several, those over 64 take their own.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 200; ++i) {
        texts.emplace_back(i % 90 + 1, static_cast<char>('a' + i % 26));
    }
    std::vector<std::shared_ptr<const char>> kept;
    std::vector<std::shared_ptr<const TOwner>> made;
    {
        TBlockArena arena(256);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            kept.push_back(arena.Keep(texts[i]));
            made.push_back(arena.Make<TOwner>(TOwner{texts[i], std::vector<std::size_t>(i, i)}));
        }
        EXPECT_EQ(arena.Keep({}), nullptr);
        // An object larger than a block is made on the heap.
        TBlockArena tiny(32);
        made.push_back(tiny.Make<TOwner>(TOwner{"large", {1, 2, 3}}));
    }
    EXPECT_EQ(made.back()->Text, "large");
    made.pop_back();
    for (std::size_t i = 0; i < texts.size(); i += 2) {
        kept[i].reset();
        made[i].reset();
    }
    for (std::size_t i = 1; i < texts.size(); i += 2) {
        EXPECT_EQ(std::string_view(kept[i].get(), texts[i].size()), texts[i]);
        EXPECT_EQ(made[i]->Text, texts[i]);
        EXPECT_EQ(made[i]->Numbers, std::vector<std::size_t>(i, i));
    }
    std::thread([&] {
        kept.clear();
        made.clear();
    }).join();
}

}  // namespace
