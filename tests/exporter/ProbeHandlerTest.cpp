// SPDX-License-Identifier: MIT
// The probe handler alone, without HTTP: the target read once at the edge into what travels
// inward, and a probe's answer, its refusals and its places against fixture servers.
#include "exporter/ProbeHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

using TClock = std::chrono::steady_clock;

TEST(ProbeAsk, TheTargetIsReadOnceAtTheEdge) {
    struct TCase {
        const char* Name;
        // nullopt is a query without the parameter and "" one that gives it empty; both get the
        // same refusal.
        std::optional<std::string_view> Target;
        int Status;        // 0: read
        const char* Body;  // of the refusal
        bool LooksUp;
        std::uint16_t Port;
    };
    for (const TCase& c : std::vector<TCase>{
             {"Missing", std::nullopt, 400, "/probe needs ?target=HOST[:PORT]\n", false, 0},
             {"Empty", "", 400, "/probe needs ?target=HOST[:PORT]\n", false, 0},
             {"BadPort", "127.0.0.1:70000", 400,
              "bad target: the port is not a number from 1 to 65535\n", false, 0},
             {"Unclosed", "[::1", 400, "bad target: an IPv6 address needs its closing ']'\n", false,
              0},
             {"Address", "127.0.0.1", 0, "", false, 27015},
             {"IPv6", "[::1]:2", 0, "", false, 2},
             {"Name", "Game.Example:27016", 0, "", true, 27016},
         }) {
        const TProbeAskRead read = ReadProbeAsk(c.Target);
        if (c.Status != 0) {
            ASSERT_TRUE(read.Refusal) << c.Name;
            EXPECT_FALSE(read.Ask) << c.Name;
            EXPECT_EQ(read.Refusal->Status, static_cast<unsigned>(c.Status)) << c.Name;
            EXPECT_EQ(read.Refusal->Body, c.Body) << c.Name;
            // A refused row must stop here: read.Ask is empty, and in the Missing row c.Target is
            // too, so reading through them below would be undefined.
            continue;
        }
        ASSERT_TRUE(read.Ask) << c.Name;
        // The row Name shows it: the text keeps its capitals, Game.Example:27016.
        EXPECT_EQ(read.Ask->Text, *c.Target) << c.Name << ": kept as the query gave it";
        EXPECT_EQ(read.Ask->LooksUp(), c.LooksUp) << c.Name;
        EXPECT_EQ(read.Ask->Target.Port, c.Port) << c.Name;
    }
}

class ProbeHandler : public testing::Test {
protected:
    ProbeHandler() {
        // Members are built before this body runs, so handler_ is given config_ and resolver_
        // before they are filled. The tests rely on it seeing what is assigned here, which a copy
        // taken at construction would miss.
        config_.Allow = TAllowList({*ParseNetwork("127.0.0.0/8")});
        config_.TimeoutMs = 500;
        config_.MaxProbes = 2;
        // No DNS: one name is 127.0.0.1, one is outside --allow, every other is not found.
        resolver_ = [this](const std::string& name, TClock::time_point) {
            ++lookups_;
            TResolveOutcome outcome;
            if (name == "game.example" || name == "outside.example") {
                outcome.Status = TResolveStatus::Found;
                outcome.Addresses = {
                    *ParseNetAddress(name == "game.example" ? "127.0.0.1" : "192.0.2.7")};
            }
            return outcome;
        };
    }
    THttpReply Probe(const std::string& target, bool debug = false) {
        // The target must be one that ReadProbeAsk accepts, since Ask is read without a check.
        TProbeAsk ask = *ReadProbeAsk(target).Ask;
        ask.Debug = debug;
        // This needs a free place. One test makes six probes with room for two, so each answered
        // or refused probe has to give its place back.
        return handler_.Answer(*handler_.Reserve(), std::move(ask));
    }

    TExporterConfig config_;
    TNameResolver resolver_;
    std::atomic<int> lookups_{0};
    TExporterStats stats_{std::vector<std::string_view>{"timeout"}, "1.2.3"};
    TProbeHistory history_;
    std::atomic<bool> stop_{false};
    TServiceLog log_;
    // Declared last, so it is built after everything it is given and destroyed before it.
    TProbeHandler handler_{config_, resolver_, stats_, history_, stop_, log_};
};

TEST_F(ProbeHandler, AnswersRefusesAndKeepsEachProbe) {
    const TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    const std::string at = ":" + std::to_string(server.Port());
    struct TCase {
        const char* Name;
        std::string Target;
        unsigned Status;
        const char* Body;  // a part of it
        int Lookups;
    };
    for (const TCase& c : std::vector<TCase>{
             {"Address", "127.0.0.1" + at, 200, "\na2s_up 1\n", 0},
             {"Name", "game.example" + at, 200, "\na2s_up 1\n", 1},
             {"NameOutside", "outside.example" + at, 403, "target outside --allow", 1},
             {"NameUnknown", "nowhere.example" + at, 403, "target outside --allow", 1},
             {"AddressOutside", "192.0.2.1" + at, 403, "target outside --allow", 0},
         }) {
        // The counter is shared by all the rows, so it starts again for each.
        lookups_ = 0;
        const THttpReply reply = Probe(c.Target);
        EXPECT_EQ(reply.Status, c.Status) << c.Name << ": " << reply.Body;
        EXPECT_NE(reply.Body.find(c.Body), std::string::npos) << c.Name << ": " << reply.Body;
        EXPECT_EQ(lookups_, c.Lookups) << c.Name << ": a name is looked up once, an address never";
    }
    // One request for each of the two answered rows; the three refusals sent nothing.
    EXPECT_EQ(server.Requests().size(), 2u) << "the servers outside were never asked";
    // The answered probes are kept, newest first, by the text they were asked with.
    const std::vector<TProbeHistory::TProbe> recent = history_.Recent();
    // The three refused probes leave no entry. ASSERT guards the indexing below.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].Target, "game.example" + at);
    EXPECT_EQ(recent[1].Target, "127.0.0.1" + at);
    // With Debug set, the log lines of the probe come back in the body.
    const THttpReply debug = Probe("game.example" + at, true);
    EXPECT_NE(debug.Body.find(" msg=lookup target=game.example" + at +
                              " name=game.example address=127.0.0.1\n"),
              std::string::npos)
        << debug.Body;
}

TEST_F(ProbeHandler, NoMoreThanMaxProbesHoldAPlace) {
    std::optional<TProbeSlot> first = handler_.Reserve();
    std::optional<TProbeSlot> second = handler_.Reserve();
    ASSERT_TRUE(first && second);
    // A refused Reserve uses up nothing: the count below is still 2.
    EXPECT_FALSE(handler_.Reserve());
    EXPECT_EQ(handler_.InFlight(), 2);
    first.reset();
    // The slot made here is a temporary, so its place is free again after this statement.
    EXPECT_TRUE(handler_.Reserve()) << "a place given back is free again";
    EXPECT_EQ(handler_.Busy().Status, 503u);
}

}  // namespace
