// SPDX-License-Identifier: MIT
// The one reader of numbers and durations: what each text becomes, in each bare unit.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "options/NumberText.h"

namespace {

using std::chrono::milliseconds;

// Runs the duration reader and the whole-number reader over tables of texts and checks the value,
// or the refusal, of each. A duration text is read twice, once per bare unit, so that a text with
// its own unit shows the same result in both columns and a bare number differs by a factor of
// 1000. A refused text is an empty optional. The calls after the loop, and the second test, pass
// explicit bounds.
TEST(NumberText, DurationsInEitherUnitOrWithTheirOwn) {
    const struct {
        const char* Text;
        std::optional<long> AsMilliseconds;  // bare number in milliseconds
        // The fraction is cut, not rounded: "1.2345" seconds is 1234.5 ms and is expected as 1234.
        std::optional<long> AsSeconds;       // bare number in seconds
    } cases[] = {
        {"1000", 1000, 1000000},
        {"0", 0, 0},
        {"1.5", 1, 1500},  // below a millisecond is dropped
        {"0.25", 0, 250},
        {"1.2345", 1, 1234},
        {"500ms", 500, 500},
        {"1.5s", 1500, 1500},
        {"2s", 2000, 2000},
        {"0.5ms", 0, 0},
        {"86400s", 86400000, 86400000},  // a day, the most
        {"86401s", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"s", std::nullopt, std::nullopt},
        {"ms", std::nullopt, std::nullopt},
        {"1.", std::nullopt, std::nullopt},
        {".5", std::nullopt, std::nullopt},
        {"1.5.0", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {"-5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5 ms", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"5m", std::nullopt, std::nullopt},
        {"5sec", std::nullopt, std::nullopt},
        {"9999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ms = ReadDuration(c.Text, TBareUnit::Milliseconds);
        const auto s = ReadDuration(c.Text, TBareUnit::Seconds);
        // A refusal has no count to take, so it is compared as nullopt. The cast matches the
        // table's type, and the largest count, 86400000, fits a long of 32 bits.
        EXPECT_EQ(ms ? std::optional<long>(static_cast<long>(ms->count())) : std::nullopt,
                  c.AsMilliseconds)
            << c.Text;
        EXPECT_EQ(s ? std::optional<long>(static_cast<long>(s->count())) : std::nullopt,
                  c.AsSeconds)
            << c.Text;
    }
    // The bounds apply to the converted value: a bare "1" becomes 1000 ms, exactly the upper
    // bound, and passes.
    EXPECT_EQ(ReadDuration("1", TBareUnit::Seconds, milliseconds(1), milliseconds(1000)),
              milliseconds(1000));
    EXPECT_FALSE(ReadDuration("1001ms", TBareUnit::Seconds, milliseconds(1), milliseconds(1000)));
    // Zero passes in the table above, so it is the lower bound of 1 ms that refuses it here.
    EXPECT_FALSE(ReadDuration("0", TBareUnit::Seconds, milliseconds(1), milliseconds(1000)));
}

TEST(NumberText, WholeNumbersInTheirRange) {
    EXPECT_EQ(ReadWholeNumber("0", 0, 100), 0);
    EXPECT_EQ(ReadWholeNumber("100", 0, 100), 100);
    EXPECT_EQ(ReadWholeNumber("007", 0, 100), 7);
    for (const char* text :
         {"101", "", "-1", "+1", " 1", "1 ", "0x1", "1.0", "1s", "99999999999999999999999"}) {
        // The last text has more digits than 64 bits can hold: it must be refused, not wrapped
        // into the range.
        EXPECT_FALSE(ReadWholeNumber(text, 0, 100)) << text;
    }
}

}  // namespace
