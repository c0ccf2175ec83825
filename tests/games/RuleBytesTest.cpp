// SPDX-License-Identifier: MIT
// A rule's bytes as a writer keeps them: text where valid UTF-8, else hex of every byte.

#include <gtest/gtest.h>

#include <string>

#include "ReplyTestData.h"
#include "games/RuleBytes.h"

namespace {

TEST(RuleBytes, HexOfEveryByte) {
    EXPECT_EQ(HexText(""), "");
    EXPECT_EQ(HexText(Bytes("\x00\x01\x7F\x80\xFE\xFF")), "00017f80feff");
    EXPECT_EQ(HexText("Az"), "417a");
    std::string out = "value_hex=";
    AppendHexText(out, Bytes("\x01\x02"));
    EXPECT_EQ(out, "value_hex=0102");
}

TEST(RuleBytes, TextOrNot) {
    EXPECT_TRUE(IsUtf8Text(""));
    EXPECT_TRUE(IsUtf8Text("deerisle"));
    EXPECT_TRUE(IsUtf8Text("Игрок"));
    EXPECT_FALSE(IsUtf8Text(Bytes("\x01\x01\x9A\x1F\xD4")));  // a blob's chunk
    EXPECT_FALSE(IsUtf8Text(Bytes("\xD1\xE5\xF0")));          // Windows-1251
}

}  // namespace
