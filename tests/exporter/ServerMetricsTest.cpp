// SPDX-License-Identifier: MIT
// The a2s_* families from servers' samples: which families a server shows, its labels, and many
// servers written family by family.
#include "exporter/ServerMetrics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

TServerSample Answered(std::string_view target) {  // a literal: samples only view it
    TServerSample sample;
    sample.Target = target;
    sample.DurationSeconds = 0.002;
    sample.PingSeconds = 0.001;
    sample.Players = 280;
    sample.MaxPlayers = 300;
    sample.Info[0] = R"(A "quoted" name)";  // name
    sample.Info[1] = "de_dust2";            // map
    sample.PlayerSeries = {{"", 0, 3, 10}, {"", 1, 4, 20}};
    return sample;
}

TServerSample Down(std::string_view target, std::string_view code) {
    TServerSample sample;
    sample.Target = target;
    sample.ErrorCode = code;
    return sample;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ServerMetrics, ADownServerShowsOnlyUpErrorAndDuration) {
    const std::string text = ServerMetricsText(Down("", "timeout"));
    EXPECT_NE(text.find("\na2s_up 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_error{code=\"timeout\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\na2s_probe_duration_seconds 0\n"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "# TYPE"), 3u) << text;
}

TEST(ServerMetrics, AnAnsweredServerHasNoErrorAndItsLabels) {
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
TEST(ServerMetrics, AFailedQuestionOfAnUpServerShowsItsCode) {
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

TEST(ServerMetrics, ManyServersKeepEachFamilyTogether) {
    const auto servers = std::make_shared<const std::vector<TServerSample>>(
        std::vector<TServerSample>{Answered("a:1"), Down("b:2", "refused"), Answered("c:3")});
    TServerMetrics metrics(servers, true);
    std::string text;
    std::size_t pieces = 0;
    while (metrics.Next(text)) {
        ++pieces;
    }
    EXPECT_GT(pieces, servers->size());  // handed out in pieces, not whole
    EXPECT_EQ(Count(text, "# TYPE a2s_up gauge\n"), 1u);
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
            family = line.substr(7, line.find(' ', 7) - 7);
        } else if (line[0] != '#') {
            EXPECT_EQ(line.rfind(family, 0), 0u) << line << " after the header of " << family;
        }
    }
    EXPECT_FALSE(metrics.Next(text));
}

}  // namespace
