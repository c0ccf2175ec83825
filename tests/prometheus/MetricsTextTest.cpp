// SPDX-License-Identifier: MIT
#include "prometheus/MetricsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "text/TextCodec.h"

namespace {

std::string Label(std::string_view value) {
    std::string out;
    AppendLabelValue(out, value);
    return out;
}

TEST(MetricsText, EscapesLabelValuesAsTheFormatAsks) {
    EXPECT_EQ(Label(R"(a\b)"), R"(a\\b)");
    EXPECT_EQ(Label(R"(say "hi")"), R"(say \"hi\")");
    EXPECT_EQ(Label("two\nlines"), R"(two\nlines)");
    EXPECT_EQ(Label("Остреван"), "Остреван");
    EXPECT_EQ(Label(""), "");
}

TEST(MetricsText, LabelValuesAreAlwaysValidUtf8) {
    for (const std::string& bytes : {std::string("\xCE\xF1\xF2\xF0\xE5\xE2\xE0\xED"),  // cp1251
                                     std::string("cut \xD0"), std::string("\xFF\xFE"),
                                     std::string("\xED\xA0\x80")}) {  // a surrogate
        EXPECT_TRUE(IsValidUtf8(Label(bytes))) << Label(bytes);
    }
    EXPECT_EQ(Label("\xCE\xF1\xF2\xF0\xE5\xE2\xE0\xED"), "Остреван");
}

TEST(MetricsText, SampleValues) {
    const auto value = [](double number) {
        std::string out;
        AppendSampleValue(out, number);
        return out;
    };
    EXPECT_EQ(value(0), "0");
    EXPECT_EQ(value(300), "300");
    EXPECT_EQ(value(0.000412), "0.000412");
    EXPECT_EQ(value(-12), "-12");
    EXPECT_EQ(value(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(value(std::numeric_limits<double>::infinity()), "+Inf");
    EXPECT_EQ(value(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
