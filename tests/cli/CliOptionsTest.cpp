// SPDX-License-Identifier: MIT
// The command line's reader: a line of addresses alone skips the option library, and must read
// as the option library reads it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliOptions.h"

namespace {

TEST(CliOptions, AddressesAloneReadAsTheOptionLibraryReadsThem) {
    // After "--" every word is an address to the option library too.
    const std::vector<std::vector<std::string>> lines = {
        {"127.0.0.1"},
        {"127.0.0.1:27015", "[::1]:27016", "game.example:27015"},
        {"sever.example", "127.0.0.1:27015", "sever.example"},
        {"/tmp/x:1", "a=b", "адрес:27015"},
    };
    for (const std::vector<std::string>& addresses : lines) {
        std::vector<std::string> alone = {"ostrevan-query"};
        alone.insert(alone.end(), addresses.begin(), addresses.end());
        std::vector<std::string> read = {"ostrevan-query", "--"};
        read.insert(read.end(), addresses.begin(), addresses.end());
        const TCliParse quick = ParseCliOptions(alone);
        const TCliParse full = ParseCliOptions(read);
        ASSERT_TRUE(quick.Options.has_value()) << addresses.front();
        ASSERT_TRUE(full.Options.has_value()) << addresses.front();
        EXPECT_EQ(quick.Options->Addresses, addresses);
        EXPECT_TRUE(*quick.Options == *full.Options) << addresses.front();
    }
    // A word that may be an option, and no word at all, still go to the option library.
    EXPECT_EQ(ParseCliOptions({"ostrevan-query", "-j", "127.0.0.1"}).Options->Format,
              TOutputFormat::Json);
    EXPECT_FALSE(ParseCliOptions({"ostrevan-query", "127.0.0.1", "--bogus"}).Options);
    EXPECT_FALSE(ParseCliOptions({"ostrevan-query"}).Options);
}

}  // namespace
