// SPDX-License-Identifier: MIT
#include "prometheus/MetricsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "text/TextCodec.h"

namespace {

// Checks the Prometheus text output from the smallest piece up: a label's value, a sample's
// number, a whole sample line, then a family's header with its sample. The functions under test
// append to a string the caller owns, so helpers like this one start from an empty string and
// return just what was added.
std::string Label(std::string_view value) {
    std::string out;
    AppendLabelValue(out, value);
    return out;
}

TEST(MetricsText, EscapesLabelValuesAsTheFormatAsks) {
    EXPECT_EQ(Label(R"(a\b)"), R"(a\\b)");
    EXPECT_EQ(Label(R"(say "hi")"), R"(say \"hi\")");
    // The line feed becomes a backslash and an n, because a real one would end the sample's line.
    EXPECT_EQ(Label("two\nlines"), R"(two\nlines)");
    EXPECT_EQ(Label("Остреван"), "Остреван");
    EXPECT_EQ(Label(""), "");
}

TEST(MetricsText, LabelValuesAreAlwaysValidUtf8) {
    // Only the validity of the result is held for all four inputs; the exact text is pinned below
    // for the cp1251 word alone, whose letters are recovered rather than replaced.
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
    // Small numbers stay in plain decimal notation, without an exponent.
    EXPECT_EQ(value(0.000412), "0.000412");
    EXPECT_EQ(value(-12), "-12");
    EXPECT_EQ(value(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(value(std::numeric_limits<double>::infinity()), "+Inf");
    EXPECT_EQ(value(-std::numeric_limits<double>::infinity()), "-Inf");
}

// Plain values in, the format's text out: labels in the order given, each value escaped, no
// braces without labels; a counter's family named without _total for OpenMetrics only.
TEST(MetricsText, SampleLinesFromPlainValues) {
    const auto line =
        [](std::initializer_list<std::pair<std::string_view, std::string_view>> labels,
           double value) {
            std::string out;
            TSampleLine sample(out, "x");
            for (const auto& [key, text] : labels) {
                sample.Label(key, text);
            }
            // End writes the value and the line feed, so it must come after the last label and
            // before out is returned.
            sample.End(value);
            return out;
        };
    EXPECT_EQ(line({}, 1), "x 1\n");
    EXPECT_EQ(line({{"b", "2"}, {"a", "1"}}, 0.5), "x{b=\"2\",a=\"1\"} 0.5\n");
    EXPECT_EQ(line({{"q", "say \"hi\"\n"}, {"empty", ""}}, -1),
              "x{q=\"say \\\"hi\\\"\\n\",empty=\"\"} -1\n");

    std::string text;
    AppendSingleSample(text, "a_total", "counter", "Things.", 3);
    EXPECT_EQ(text, "# HELP a_total Things.\n# TYPE a_total counter\na_total 3\n");
    text.clear();
    // Only the HELP and TYPE lines lose the suffix; the sample itself is still a_total.
    AppendSingleSample(text, "a_total", "counter", "Things.", 3, true);
    EXPECT_EQ(text, "# HELP a Things.\n# TYPE a counter\na_total 3\n");
    text.clear();
    // The same flag leaves a gauge's name whole: the suffix is dropped by type, not by spelling
    // alone.
    AppendFamilyHeader(text, "b_total", "gauge", "Not a counter.", true);
    EXPECT_EQ(text, "# HELP b_total Not a counter.\n# TYPE b_total gauge\n");
}

}  // namespace
