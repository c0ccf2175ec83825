// SPDX-License-Identifier: MIT
// The index of entries by key, here the batch's (who asks at each address): against a plain map,
// through growth from empty, collisions, runs that wrap around the table's end and erasures in
// the middle of runs.
#include "util/OpenIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "address/NetAddress.h"

namespace {

struct TKeys {
    const std::vector<TSocketAddr>* Addresses;
    const TSocketAddr& operator()(std::uint32_t index) const { return (*Addresses)[index]; }
};

TEST(OpenIndex, AgreesWithAMapThroughInsertsAndErasures) {
    // Few distinct addresses among many entries, so that one address is often taken already,
    // and a small table at first, so that runs collide, wrap and grow.
    std::vector<TSocketAddr> addresses;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        addresses.push_back({TIpAddress(0xC0000200 + i % 7), static_cast<std::uint16_t>(i % 300)});
    }
    TOpenIndex<TKeys, TSocketAddrHash> index(TKeys{&addresses});
    std::unordered_map<TSocketAddr, std::uint32_t, TSocketAddrHash> expected;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const auto entry = static_cast<std::uint32_t>(random() % addresses.size());
        const TSocketAddr& address = addresses[entry];
        if (random() % 3 == 0) {
            index.Erase(address);
            expected.erase(address);
        } else {
            const auto found = expected.find(address);
            const std::uint32_t taken = index.Insert(entry);
            if (found == expected.end()) {
                EXPECT_EQ(taken, index.kNone);
                expected.emplace(address, entry);
            } else {
                EXPECT_EQ(taken, found->second);
            }
        }
        if (step % 97 == 0) {
            for (std::uint32_t probe = 0; probe < 2100; probe += 7) {
                const auto found = expected.find(addresses[probe]);
                EXPECT_EQ(index.Find(addresses[probe]),
                          found == expected.end() ? index.kNone : found->second);
            }
        }
    }
    for (const auto& [address, entry] : expected) {
        EXPECT_EQ(index.Find(address), entry);
    }
}

TEST(OpenIndex, EmptyAndReservedFindNothing) {
    const std::vector<TSocketAddr> addresses = {{TIpAddress(0xC0000201), 27015}};
    TOpenIndex<TKeys, TSocketAddrHash> index(TKeys{&addresses});
    EXPECT_EQ(index.Find(addresses[0]), index.kNone);
    index.Erase(addresses[0]);
    index.Reserve(100000);
    EXPECT_EQ(index.Find(addresses[0]), index.kNone);
    EXPECT_EQ(index.Insert(0), index.kNone);
    EXPECT_EQ(index.Find(addresses[0]), 0u);
}

}  // namespace
