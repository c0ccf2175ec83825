// SPDX-License-Identifier: MIT
#include "exporter/MetricsText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "text/TextCodec.h"

namespace {

// Checks the text written for Prometheus, from single label and sample values up to whole answers
// for one server and for many. Label appends to a fresh string, so an expectation sees one call's
// output alone. Answered and Down build the two kinds of sample; the later tests give them to
// ServerMetricsText, or to TServerMetrics, which hands its text out through Next until that
// returns false. The one-server tests leave the target empty and expect no target label, while the
// many-server test names its targets and expects the label.
std::string Label(std::string_view value) {
    std::string out;
    AppendLabelValue(out, value);
    return out;
}

TEST(MetricsText, EscapesLabelValuesAsTheFormatAsks) {
    EXPECT_EQ(Label(R"(a\b)"), R"(a\\b)");
    EXPECT_EQ(Label(R"(say "hi")"), R"(say \"hi\")");
    // The input holds a real line feed and the raw string a backslash and the letter n: a sample
    // is one line, so an unescaped feed would cut it in two.
    EXPECT_EQ(Label("two\nlines"), R"(two\nlines)");
    EXPECT_EQ(Label("Остреван"), "Остреван");
    EXPECT_EQ(Label(""), "");
}

TEST(MetricsText, LabelValuesAreAlwaysValidUtf8) {
    // The last three rows are a lead byte without its second byte, two bytes that occur nowhere in
    // UTF-8, and U+D800 written as three bytes.
    for (const std::string& bytes : {std::string("\xCE\xF1\xF2\xF0\xE5\xE2\xE0\xED"),  // cp1251
                                     std::string("cut \xD0"), std::string("\xFF\xFE"),
                                     std::string("\xED\xA0\x80")}) {  // a surrogate
        EXPECT_TRUE(IsValidUtf8(Label(bytes))) << Label(bytes);
    }
    // Valid UTF-8 alone is not enough: the eight cp1251 bytes must become the eight letters they
    // stand for, not replacement marks.
    EXPECT_EQ(Label("\xCE\xF1\xF2\xF0\xE5\xE2\xE0\xED"), "Остреван");
}

TEST(MetricsText, SampleValues) {
    const auto value = [](double number) {
        std::string out;
        AppendSampleValue(out, number);
        return out;
    };
    EXPECT_EQ(value(0), "0");
    // Whole numbers carry no decimal part, so std::to_string's 300.000000 would fail here.
    EXPECT_EQ(value(300), "300");
    EXPECT_EQ(value(0.000412), "0.000412");
    EXPECT_EQ(value(-12), "-12");
    // The format has its own spellings for these three; printf's nan and inf would not match.
    EXPECT_EQ(value(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(value(std::numeric_limits<double>::infinity()), "+Inf");
    EXPECT_EQ(value(-std::numeric_limits<double>::infinity()), "-Inf");
}

TServerSample Answered(std::string_view target) {  // a literal: samples only view it
    TServerSample sample;
    sample.Target = target;
    sample.DurationSeconds = 0.002;
    sample.PingSeconds = 0.001;
    sample.Players = 280;
    sample.MaxPlayers = 300;
    // This text is already escaped and goes between the braces of a2s_info as it stands, so
    // escaping it again would double the backslashes.
    sample.InfoLabels = R"(name="A \"quoted\" name",map="de_dust2")";
    // In each entry the second value becomes the index label and the third the score, here 3 and
    // 4.
    sample.PlayerSeries = {{"", 0, 3, 10}, {"", 1, 4, 20}};
    return sample;
}

// The duration is left at its default, which the output shows as 0.
TServerSample Down(std::string_view target, std::string_view code) {
    TServerSample sample;
    sample.Target = target;
    sample.ErrorCode = code;
    return sample;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(MetricsText, ADownServerShowsOnlyUpErrorAndDuration) {
    const std::string text = ServerMetricsText(Down("", "timeout"));
    // The line feed on either side pins a whole line: neither a header that mentions a2s_up nor a
    // value such as 0.5 can match.
    EXPECT_NE(text.find("\na2s_up 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_error{code=\"timeout\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_probe_duration_seconds 0\n"), std::string::npos) << text;
    // The count catches what the searches above cannot: a fourth family, such as players written
    // as 0.
    EXPECT_EQ(Count(text, "# TYPE"), 3u) << text;
}

TEST(MetricsText, AnAnsweredServerHasNoErrorAndItsLabels) {
    const std::string text = ServerMetricsText(Answered(""));
    EXPECT_EQ(text.find("a2s_error"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_players 280\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_info{name=\"A \\\"quoted\\\" name\",map=\"de_dust2\"} 1\n"),
              std::string::npos)
        << text;
    // Nameless players stay apart by their place in the list.
    EXPECT_NE(text.find("a2s_player_score{player=\"\",index=\"0\"} 3\n"), std::string::npos);
    EXPECT_NE(text.find("a2s_player_score{player=\"\",index=\"1\"} 4\n"), std::string::npos);
    // No ping where no exchange could be placed: the family is left out, header and all.
    TServerSample unplaced = Answered("");
    unplaced.PingSeconds.reset();
    EXPECT_EQ(ServerMetricsText(unplaced).find("a2s_ping_seconds"), std::string::npos);
}

// A players or rules question that failed shows its cause; the server stays up.
TEST(MetricsText, AFailedQuestionOfAnUpServerShowsItsCode) {
    TServerSample sample = Answered("");
    sample.AnswerSeconds = 0.75;
    sample.PlayersError = "timeout";
    const std::string text = ServerMetricsText(sample);
    EXPECT_NE(text.find("\na2s_up 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_question_error{question=\"players\",code=\"timeout\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("question=\"rules\""), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_answer_seconds 0.75\n"), std::string::npos) << text;
}

TEST(MetricsText, ManyServersKeepEachFamilyTogether) {
    const auto servers = std::make_shared<const std::vector<TServerSample>>(
        std::vector<TServerSample>{Answered("a:1"), Down("b:2", "refused"), Answered("c:3")});
    TServerMetrics metrics(servers, true);
    std::string text;
    std::size_t pieces = 0;
    // Next adds to the text it is given, so the loop must not clear it: the checks below need all
    // the pieces joined.
    while (metrics.Next(text)) {
        ++pieces;
    }
    EXPECT_GT(pieces, servers->size());  // handed out in pieces, not whole
    EXPECT_EQ(Count(text, "# TYPE a2s_up gauge\n"), 1u);
    // Samples within a family keep the order of the server list, with the down server between its
    // neighbours.
    EXPECT_NE(text.find("a2s_up{target=\"a:1\"} 1\na2s_up{target=\"b:2\"} 0\n"
                        "a2s_up{target=\"c:3\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("a2s_error{target=\"b:2\",code=\"refused\"} 1\n"), std::string::npos);
    EXPECT_EQ(text.find("a2s_players{target=\"b:2\""), std::string::npos);
    // Every family's samples follow its own header, before the next header.
    std::string family;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# TYPE ", 0) == 0) {
            // "# TYPE " is 7 characters long: in "# TYPE a2s_up gauge" the next blank is at 13, so
            // 13 - 7 = 6 characters give a2s_up.
            family = line.substr(7, line.find(' ', 7) - 7);
        } else if (line[0] != '#') {
            EXPECT_EQ(line.rfind(family, 0), 0u) << line << " after the header of " << family;
        }
    }
    // A finished TServerMetrics stays finished when asked again.
    EXPECT_FALSE(metrics.Next(text));
}

}  // namespace
