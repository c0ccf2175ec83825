// SPDX-License-Identifier: MIT
// The exporter over HTTP on 127.0.0.1, against fixture servers: every status, every answer form
// (each checked by `promtool check metrics`), the targets' cache, and the clients that misbehave.
#include "exporter/ExporterServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "TestPromtool.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

using TClock = std::chrono::steady_clock;

// Eight bytes, one for each letter, and not valid UTF-8: 0xCE opens a two-byte sequence, but 0xF1
// cannot continue one. The Cyrillic case below expects the name back as UTF-8 in a label, so it
// passes only if the exporter converts it.
std::string Cp1251Name() {
    return "\xCE\xF1\xF2\xF0\xE5\xE2\xE0\xED";
}  // «Остреван»

// Builds a script with separate replies for the information and the players, where the servers
// made with Fixture::Answer are given one reply. The information keeps its default fields, so its
// player count does not follow the list passed here.
TFixtureScript Serving(const std::vector<TFixturePlayer>& players, bool challenge,
                       std::size_t split) {
    Fixture::TFixtureServe setup;
    setup.Info = MakeModernReply({});
    setup.Players = MakePlayersReply(players);
    setup.Challenge = challenge;
    setup.SplitInto = split;
    return Fixture::Serve(setup);
}

// Only the name is replaced. The map, folder, game and the rest stay at the defaults of
// TFixtureInfo, and the Cyrillic case spells those out in the a2s_info line it expects.
std::string OlderNamed(std::string name) {
    TFixtureInfo info;
    info.Name = std::move(name);
    return MakeOldReply(info);
}

// One fixture server of each kind the metrics tell apart.
struct TServers {
    // Modern's list has two players without a name, which only the index label can tell apart, and
    // a fourth beyond the limit of three that Allowing() sets. Traced: {"", 1, 2} is at index 1
    // with score 1 and duration 2, {"", 2, 3} at index 2 with score 2. Truncated sends just the
    // first 30 bytes of a modern reply.
    TServers()
        : Modern(Serving({{"Игрок", 12, 754.5F}, {"", 1, 2}, {"", 2, 3}, {R"(a"b\c)", 4, 5}}, true,
                         0)),
          Older(Fixture::Answer(MakeOldReply({}))),
          Split(Serving(SamplePlayers(), false, 3)),
          Cyrillic(Fixture::Answer(OlderNamed(Cp1251Name()))),
          Tagged(Fixture::Answer(MakeModernReply(TaggedCountsInfo()))),
          Truncated(Fixture::Answer(MakeModernReply({}).substr(0, 30))),
          Silent(Fixture::Silent()),
          RefusedPort(UnusedLoopbackPort()) {}

    // Members are initialised in the order they are declared here, whatever the constructor's list
    // says, so the unused port is looked for after the seven servers have been made.
    TFixtureServer Modern, Older, Split, Cyrillic, Tagged, Truncated, Silent;
    // A bare number with no fixture behind it: the tests expect a question sent there to end in
    // the code "refused", quickly, where Silent runs into the time-out.
    std::uint16_t RefusedPort;
};

// The same text serves as the probe's target, as a configured target and as the target label in
// /metrics, so a test can compare them letter for letter.
std::string At(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The information requests a server received (the players' come after them).
std::size_t InfoRequests(const TFixtureServer& server) {
    // A challenge makes the exporter send its information request again, so a server with a
    // challenge counts two for one probe. The tests that expect exactly one therefore count on
    // Older.
    std::size_t count = 0;
    for (const std::string& request : server.Requests()) {
        // rfind with position 0 tests only the start of the request, and the comparison adds 0 or
        // 1. The last \xFF ends before T because T is no hexadecimal digit, which makes the prefix
        // five bytes.
        count += request.rfind("\xFF\xFF\xFF\xFFT", 0) == 0;
    }
    return count;
}

// The settings most tests start from: one allowed network, players asked for, at most three player
// series and half a second for a probe. A test that needs other values changes the returned copy
// before Start().
TExporterConfig Allowing(const char* network = "127.0.0.0/8") {
    TExporterConfig config;
    // The parsed network is dereferenced without a check, so the argument has to be a network that
    // ParseNetwork accepts.
    config.Allow = TAllowList({*ParseNetwork(network)});
    config.Players = true;
    config.MaxPlayerSeries = 3;
    config.TimeoutMs = 500;
    return config;
}

// Runs a real exporter and its HTTP server inside the test process. Start() has to come first,
// since Get(), Probe() and Port() go through http_, which is empty until then.
class ExporterHttp : public testing::Test {
protected:
    // Takes the configuration by value because it overwrites the listening address: port 0 lets
    // the system pick a free one, which Port() then reports. Tests running side by side thus do
    // not fight over a port.
    void Start(TExporterConfig config) {
        config.ListenAddresses = {"127.0.0.1:0"};
        exporter_ = std::make_unique<TExporter>(std::move(config));
        // No DNS in tests: one name is known, one is outside --allow, every other is not
        // found.
        exporter_->SetResolver([](const std::string& name, TClock::time_point) {
            TResolveOutcome outcome;
            if (name == "game.example" || name == "outside.example") {
                outcome.Status = TResolveStatus::Found;
                outcome.Addresses = {
                    *ParseNetAddress(name == "game.example" ? "127.0.0.1" : "192.0.2.7")};
            }
            return outcome;
        });
        // The server is made last, once the resolver is in place, so no request can be answered
        // with the exporter's own name lookup.
        http_ = std::make_unique<TExporterServer>(*exporter_);
    }
    // The extra headers are passed as whole lines, each with its own \r\n, as the scrape-timeout
    // test does.
    THttpAnswer Get(const std::string& path, const std::string& headers = "") {
        return HttpGet(http_->Port(), path, 10000, headers);
    }
    // The target goes into the URL as it is given. A caller with characters that need escaping
    // does that itself, such as %5B and %5D for the brackets of an IPv6 address.
    THttpAnswer Probe(const std::string& target) { return Get("/probe?target=" + target); }
    std::uint16_t Port() const { return http_->Port(); }

    // Declared before http_ so that it is destroyed after it: the server was built on *exporter_
    // and must not outlive it.
    std::unique_ptr<TExporter> exporter_;
    std::unique_ptr<TExporterServer> http_;
};

// Matches a whole line, either the first of the text or one after a line break, and ended by a
// line break. "a2s_up 1" is thus not found in "a2s_up 10" or inside a longer line, and a last line
// without its line break does not count.
bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// With a default configuration no network is allowed, so even a loopback target gets 403. The
// answer has to name the option that turns probing on.
TEST_F(ExporterHttp, ProbeIsOffWithoutAllow) {
    TServers servers;
    TExporterConfig config;
    Start(config);
    const THttpAnswer answer = Probe(At(servers.Modern.Port()));
    EXPECT_EQ(answer.Status, 403);
    EXPECT_NE(answer.Body.find("--allow"), std::string::npos) << answer.Body;
    // The first line break must also be the last character, so the message is a single, ended
    // line.
    EXPECT_EQ(answer.Body.find('\n'), answer.Body.size() - 1) << "one line";
    // The refusal has to come before anything is sent: the game server saw no packet.
    EXPECT_TRUE(servers.Modern.Requests().empty());
}

// The requests are written out in full so that methods, escapes and missing parameters reach the
// exporter exactly as listed. A target that cannot be read gives 400, one that is read but not
// allowed 403, an unknown path 404 and a wrong method 405.
TEST_F(ExporterHttp, StatusesOfBadRequests) {
    TServers servers;
    TExporterConfig config = Allowing();
    // ::1 is allowed as well, so that 2001:db8::1 is refused for being another address and not
    // because no IPv6 network was given.
    config.Allow = TAllowList({*ParseNetwork("127.0.0.0/8"), *ParseNetwork("::1")});
    Start(config);
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
    };
    // The POST case names a server that is allowed and running, which leaves the method as the
    // only ground for its 405.
    const std::string modern = At(servers.Modern.Port());
    for (const TCase& c : std::vector<TCase>{
             {"NoTarget", "GET /probe HTTP/1.0\r\n\r\n", 400},
             {"EmptyTarget", "GET /probe?target= HTTP/1.0\r\n\r\n", 400},
             {"PortZero", "GET /probe?target=127.0.0.1:0 HTTP/1.0\r\n\r\n", 400},
             {"Blank", "GET /probe?target=127.0.0.1%20x HTTP/1.0\r\n\r\n", 400},
             {"Nul", "GET /probe?target=127.0.0.1%00 HTTP/1.0\r\n\r\n", 400},
             {"ShellText", "GET /probe?target=%24(id) HTTP/1.0\r\n\r\n", 400},
             {"OutsideAllow", "GET /probe?target=192.0.2.1 HTTP/1.0\r\n\r\n", 403},
             // A name that is not found gets what one outside gets: nobody learns which exist.
             {"UnknownName", "GET /probe?target=nowhere.example HTTP/1.0\r\n\r\n", 403},
             {"NameOutsideAllow", "GET /probe?target=outside.example HTTP/1.0\r\n\r\n", 403},
             {"IPv6OutsideAllow", "GET /probe?target=%5B2001:db8::1%5D HTTP/1.0\r\n\r\n", 403},
             {"UnknownPath", "GET /probe/x HTTP/1.0\r\n\r\n", 404},
             {"Post", "POST /probe?target=" + modern + " HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
              405},
             {"Delete", "DELETE /metrics HTTP/1.0\r\n\r\n", 405},
         }) {
        const THttpAnswer answer = HttpExchange(Port(), c.Request, 10000);
        EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
    }
    // The POST carried this server's address, yet it must not have been asked.
    EXPECT_TRUE(servers.Modern.Requests().empty());
}

// Covers both ways to name a target: in a probe's URL, with the brackets escaped, and in the
// configuration, with plain brackets. The allowed network "::1" has no prefix length and stands
// for that single address, as the refusal of ::2 shows.
TEST_F(ExporterHttp, IPv6TargetsOfBothKinds) {
    const TFixtureServer v6(Fixture::Answer(MakeOldReply({})), 0, TFixtureBind::LoopbackIPv6);
    TExporterConfig config = Allowing("::1");
    config.Targets = {"[::1]:" + std::to_string(v6.Port())};
    Start(config);
    const THttpAnswer probe = Probe("%5B::1%5D:" + std::to_string(v6.Port()));
    EXPECT_EQ(probe.Status, 200);
    EXPECT_TRUE(Has(probe.Body, "a2s_up 1")) << probe.Body;
    const THttpAnswer metrics = Get("/metrics");
    // The label keeps the configured spelling, brackets and port included.
    EXPECT_NE(metrics.Body.find("a2s_up{target=\"[::1]:" + std::to_string(v6.Port()) + "\"} 1"),
              std::string::npos)
        << metrics.Body;
    // Another IPv6 address is outside ::1, bracketed or bare.
    EXPECT_EQ(Probe("%5B::2%5D").Status, 403);
    EXPECT_EQ(Probe("::2").Status, 403);
}

TEST_F(ExporterHttp, MappedTargetIsItsIPv4Address) {
    TServers servers;
    Start(Allowing("::ffff:127.0.0.0/104"));
    const THttpAnswer answer =
        Probe("%5B::ffff:127.0.0.1%5D:" + std::to_string(servers.Older.Port()));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(Has(answer.Body, "a2s_up 1")) << answer.Body;
}

// A game server that fails is still a successful HTTP answer: the status stays 200, and the
// failure shows as a2s_up 0 with an a2s_error series that carries its code. Each case lists only
// the lines that set it apart, and promtool judges the rest of the body.
TEST_F(ExporterHttp, EveryProbeAnswerFormPassesPromtool) {
    TServers servers;
    Start(Allowing());
    struct TCase {
        const char* Name;
        std::string Target;
        std::vector<std::string> Lines;
    };
    for (const TCase& c : std::vector<TCase>{
             {"ModernWithPlayers",
              At(servers.Modern.Port()),
              {"a2s_up 1", "a2s_players 3", "a2s_max_players 16", "a2s_vac 1", "a2s_password 0",
               "a2s_player_score{player=\"Игрок\",index=\"0\"} 12",
               "a2s_player_duration_seconds{player=\"\",index=\"1\"} 2",
               "a2s_player_score{player=\"\",index=\"2\"} 2"}},
             {"Older", At(servers.Older.Port()), {"a2s_up 1", "a2s_bots 0"}},
             {"Split", At(servers.Split.Port()), {"a2s_up 1", "a2s_players 3"}},
             {"Cyrillic",
              At(servers.Cyrillic.Port()),
              {"a2s_info{name=\"Остреван\",map=\"de_dust2\",folder=\"cstrike\","
               "game=\"Counter-Strike\",server_type=\"dedicated\",environment=\"linux\"} 1"}},
             {"TaggedCounts",
              At(servers.Tagged.Port()),
              {"a2s_players 280", "a2s_max_players 300"}},
             {"Truncated",
              At(servers.Truncated.Port()),
              {"a2s_up 0", "a2s_error{code=\"truncated\"} 1"}},
             {"Silent", At(servers.Silent.Port()), {"a2s_up 0", "a2s_error{code=\"timeout\"} 1"}},
             {"Refused", At(servers.RefusedPort), {"a2s_up 0", "a2s_error{code=\"refused\"} 1"}},
             {"HostName", "game.example:" + std::to_string(servers.Older.Port()), {"a2s_up 1"}},
         }) {
        const THttpAnswer answer = Probe(c.Target);
        ASSERT_EQ(answer.Status, 200) << c.Name << ": " << answer.Body;
        EXPECT_NE(answer.Headers.find("text/plain; version=0.0.4"), std::string::npos) << c.Name;
        for (const std::string& line : c.Lines) {
            EXPECT_TRUE(Has(answer.Body, line)) << c.Name << " lacks " << line << ":\n"
                                                << answer.Body;
        }
        // A server that is down must not leave a player count behind. The search runs over the
        // whole body, so a HELP or TYPE line naming a2s_players would fail the case as well.
        if (answer.Body.find("a2s_up 0") != std::string::npos) {
            EXPECT_EQ(answer.Body.find("a2s_players"), std::string::npos) << c.Name;
        }
        // An empty text from TestPromtool stands for no complaint; otherwise what it returned is
        // shown with the body.
        EXPECT_EQ(TestPromtool(answer.Body), "") << c.Name << ":\n" << answer.Body;
    }
    // --max-player-series 3 of the four players, and a quote and backslash would be escaped.
    EXPECT_EQ(Probe(At(servers.Modern.Port())).Body.find("index=\"3\""), std::string::npos);
}

// Configured targets are asked in batches, and a batch's results answer each scrape until the
// interval has passed. Failed targets belong to the batch too and keep their error for as long.
TEST_F(ExporterHttp, TargetsAreAskedOncePerInterval) {
    TServers servers;
    TExporterConfig config = Allowing();
    // A minute is far more than the test takes, so each scrape below falls within the first
    // interval.
    config.MinIntervalMs = 60000;
    config.Targets = {At(servers.Modern.Port()),   At(servers.Older.Port()),
                      At(servers.Split.Port()),    At(servers.Cyrillic.Port()),
                      At(servers.Silent.Port()),   At(servers.RefusedPort),
                      At(servers.Truncated.Port())};
    Start(config);
    // Several scrapers at once share one batch.
    std::vector<THttpAnswer> answers(4);
    std::vector<std::thread> scrapers;
    scrapers.reserve(answers.size());
    // The loop variable is itself a reference, so the lambda writes straight into its own element
    // of the vector. The vector already has its four elements and is not resized while the threads
    // run, which keeps those references valid.
    for (THttpAnswer& answer : answers) {
        scrapers.emplace_back([&] { answer = Get("/metrics"); });
    }
    // The answers are read only after every thread has been joined.
    for (std::thread& scraper : scrapers) {
        scraper.join();
    }
    for (const THttpAnswer& answer : answers) {
        ASSERT_EQ(answer.Status, 200);
        EXPECT_NE(answer.Body.find("a2s_up{target=\"" + At(servers.Modern.Port()) + "\"} 1"),
                  std::string::npos);
        EXPECT_NE(answer.Body.find("a2s_error{target=\"" + At(servers.RefusedPort) +
                                   "\",code=\"refused\"} 1"),
                  std::string::npos);
        EXPECT_NE(answer.Body.find("a2s_error{target=\"" + At(servers.Silent.Port()) +
                                   "\",code=\"timeout\"} 1"),
                  std::string::npos);
        EXPECT_NE(answer.Body.find("ostrevan_exporter_targets 7"), std::string::npos);
    }
    EXPECT_EQ(TestPromtool(answers.front().Body), "") << answers.front().Body;
    // Four scrapes at once, yet a single question. Older is the server to count on, as it sends no
    // challenge that would double the number.
    EXPECT_EQ(InfoRequests(servers.Older), 1u);
    EXPECT_EQ(Get("/metrics").Status, 200);
    EXPECT_EQ(InfoRequests(servers.Older), 1u) << "asked again within --min-interval";
    // This is the sixth scrape, after the four at once and the one above, and the counter still
    // stands at one batch. The line break in the search keeps 10 or 12 from passing for 1.
    EXPECT_NE(Get("/metrics").Body.find("ostrevan_exporter_target_batches_total 1\n"),
              std::string::npos);
}

// One probe of a refused port and one unknown path are made first, so each counter expected below
// has an exact value.
TEST_F(ExporterHttp, OwnMetricsAndIndexPage) {
    TServers servers;
    Start(Allowing());
    Probe(At(servers.RefusedPort));
    // The unknown path is counted under the handler "other", not under its own name, so made-up
    // paths do not each add a series.
    Get("/nothing");
    const THttpAnswer metrics = Get("/metrics");
    ASSERT_EQ(metrics.Status, 200);
    EXPECT_EQ(TestPromtool(metrics.Body), "") << metrics.Body;
    // The failure code "timeout" is there with 0 although nothing has timed out, and the probe of
    // the refused port counts as code 200, since HTTP itself went well.
    for (const char* line :
         {"ostrevan_exporter_servers_asked_total 1",
          "ostrevan_exporter_server_failures_total{code=\"refused\"} 1",
          "ostrevan_exporter_server_failures_total{code=\"timeout\"} 0",
          "ostrevan_exporter_probe_duration_seconds_count 1",
          "ostrevan_exporter_http_requests_total{handler=\"/probe\",code=\"200\"} 1",
          "ostrevan_exporter_http_requests_total{handler=\"other\",code=\"404\"} 1"}) {
        EXPECT_TRUE(Has(metrics.Body, line)) << line << ":\n" << metrics.Body;
    }
    const THttpAnswer index = Get("/");
    EXPECT_EQ(index.Status, 200);
    EXPECT_NE(index.Body.find("href=\"/metrics\""), std::string::npos);
    EXPECT_NE(index.Body.find("href=\"/probe?target="), std::string::npos);
}

// The events of a debug log's trace lines ("... msg=EVENT target=T question=info port=N ..."),
// and the local ports of its sends.
struct TLoggedEvents {
    std::vector<std::string> Events;
    // A set, so a port used for two sends counts once. Its size tells whether a re-send kept its
    // socket's port or took a new one.
    std::set<std::string> SendPorts;
};
// Reduces a log to the events of the information question, in their order. For example "msg=send
// question=info port=40000" adds "send" to the events and "40000" to the ports.
TLoggedEvents EventsOf(const std::string& log) {
    TLoggedEvents logged;
    std::istringstream lines(log);
    // Reading stops at the first empty line or at the end of the text, whichever comes first.
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        std::map<std::string, std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            // Only the first equals sign separates key and value, so a value may hold others. A
            // word without one becomes a key with an empty value.
            const std::size_t equals = word.find('=');
            fields[word.substr(0, equals)] =
                equals == std::string::npos ? "" : word.substr(equals + 1);
        }
        // Lines without a question, such as those of the lookup and the result, are passed over:
        // operator[] gives an empty text for a missing key.
        if (fields["question"] == "info") {
            logged.Events.push_back(fields["msg"]);
            if (fields["msg"] == "send" || fields["msg"] == "resend") {
                logged.SendPorts.insert(fields["port"]);
            }
        }
    }
    return logged;
}

// A line of a probe's log: "ts=2026-01-02T03:04:05.678Z level=info msg=EVENT target=TARGET",
// then its fields.
bool IsProbeLogLine(const std::string& line, const std::string& target) {
    // A pattern of 24 characters in which d stands for a digit and any other character for itself.
    const std::string time = "dddd-dd-ddTdd:dd:dd.dddZ";
    // The length is tested before the loop reads line[3 + i]: 3 characters of "ts=" and 24 of time
    // make 27 at least.
    if (!line.starts_with("ts=") || line.size() < 3 + time.size()) {
        return false;
    }
    for (std::size_t i = 0; i < time.size(); ++i) {
        const char c = line[3 + i];
        if (time[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != time[i]) {
            return false;
        }
    }
    const std::string rest = line.substr(3 + time.size());
    const std::string head = " level=info msg=";
    // Finds the blank that ends the event's name, searching from behind "msg=". With "msg=send"
    // the head takes 16 characters and the blank is at 20; a blank right at 16 would mean an empty
    // name, which the test below refuses.
    const std::size_t word = rest.find(' ', head.size());
    // The order of the conditions matters, as compare() throws if its position lies beyond the
    // text. The 8 is the length of " target=". The last condition asks for a blank or the end
    // after the target, so port 2701 does not pass for 27015.
    return rest.starts_with(head) && word != std::string::npos && word > head.size() &&
           rest.compare(word, target.size() + 8, " target=" + target) == 0 &&
           (rest.size() == word + target.size() + 8 || rest[word + target.size() + 8] == ' ');
}

// /probe?debug=true answers the probe's log as plain text, then the metrics it would have given:
// a challenge server's round on one local port, a silent server's re-sends from a port each
// and its time-out, a refused port, a host name with the address it gave; each log ends in the
// decision and its cause.
TEST_F(ExporterHttp, DebugProbeAnswersItsLog) {
    TServers servers;
    TExporterConfig config = Allowing();
    // Without the players' question each log holds a single question's exchange.
    config.Players = false;
    Start(config);
    using TEvents = std::vector<std::string>;
    // Ports is the number of different local ports the sends came from: the challenge is answered
    // from the port that received it, while a silent server is asked from three. TARGET in Result
    // is filled in later because the fixtures' ports are known only at run time.
    const struct {
        const char* Name;
        std::string Target;
        TEvents Events;
        std::size_t Ports;
        const char* Result;
    } cases[] = {
        {"challenge",
         At(servers.Modern.Port()),
         {"send", "challenge", "send", "info", "answered"},
         1,
         "result target=TARGET up=1 duration_seconds="},
        {"silent",
         At(servers.Silent.Port()),
         {"send", "resend", "resend", "failed"},
         3,
         "result target=TARGET up=0 code=timeout duration_seconds="},
        {"refused",
         At(servers.RefusedPort),
         {"send", "failed"},
         1,
         "result target=TARGET up=0 code=refused duration_seconds="},
        {"host name",
         "game.example:" + std::to_string(servers.Older.Port()),
         {"send", "info", "answered"},
         1,
         "result target=TARGET up=1 duration_seconds="},
    };
    for (const auto& c : cases) {
        const THttpAnswer answer = Get("/probe?target=" + c.Target + "&debug=true");
        ASSERT_EQ(answer.Status, 200) << c.Name;
        EXPECT_NE(answer.Headers.find("text/plain"), std::string::npos) << answer.Headers;
        // The position is that of the line break before the heading, so the log cut out below ends
        // just ahead of it.
        const std::size_t metrics = answer.Body.find("\nMetrics that would have been returned:\n");
        ASSERT_NE(metrics, std::string::npos) << answer.Body;
        const std::string head = "Logs for the probe:\n";
        ASSERT_TRUE(answer.Body.starts_with(head)) << answer.Body;
        const std::string log = answer.Body.substr(head.size(), metrics - head.size());
        // Every line logfmt, with its time to the millisecond and the target.
        std::istringstream lines(log);
        for (std::string each; std::getline(lines, each);) {
            EXPECT_TRUE(IsProbeLogLine(each, c.Target)) << c.Name << ": " << each;
        }
        // 0.500 is the 500 ms that Allowing() sets, printed in seconds.
        EXPECT_NE(log.find(" msg=probe target=" + c.Target + " timeout_seconds=0.500\n"),
                  std::string::npos)
            << c.Name << ":\n"
            << log;
        const TLoggedEvents logged = EventsOf(log);
        if (c.Target.starts_with("game.example")) {
            EXPECT_NE(log.find(" msg=lookup target=" + c.Target +
                               " name=game.example address=127.0.0.1\n"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(logged.Events, c.Events) << c.Name << ":\n" << log;
        EXPECT_EQ(logged.SendPorts.size(), c.Ports) << c.Name << ":\n" << log;
        // The expected text stops at "duration_seconds=", since the time itself differs from run
        // to run.
        std::string result = c.Result;
        result.replace(result.find("TARGET"), 6, c.Target);
        EXPECT_NE(log.find(" msg=" + result), std::string::npos) << log;
        // 40 is the length of the heading with a line break at each end, so the text given to
        // promtool starts at the first metric line. It has to change together with the heading.
        EXPECT_EQ(TestPromtool(answer.Body.substr(metrics + 40)), "") << answer.Body;
    }
    EXPECT_NE(Get("/probe?target=" + At(servers.Silent.Port()) + "&debug=true")
                  .Body.find(" msg=failed target=" + At(servers.Silent.Port()) +
                             " question=info code=timeout\n"),
              std::string::npos);
}

// The index page lists the last 100 probes, newest first, each with its result, its duration
// and a link to its log, which /logs serves while it is kept.
TEST_F(ExporterHttp, RecentProbesLinkTheirLogs) {
    TServers servers;
    Start(Allowing());
    Probe(At(servers.Older.Port()));
    // With the probes before and after, two more are made than are kept. The first probe and one
    // of the refused ones drop out, which leaves the newest "up" on top of refused ones.
    for (std::size_t i = 0; i < TProbeHistory::kDefaultKept; ++i) {
        Probe(At(servers.RefusedPort));
    }
    Probe(At(servers.Older.Port()));
    const THttpAnswer index = Get("/");
    ASSERT_EQ(index.Status, 200);
    // Each row: target, result, duration, and the link to its log.
    struct TRow {
        std::string Target, Result, Id;
    };
    std::vector<TRow> rows;
    const std::string start = "<tr><td>";
    // Each search starts one character past the last row found, so the loop moves on and ends when
    // no row is left.
    for (std::size_t at = index.Body.find(start); at != std::string::npos;
         at = index.Body.find(start, at + 1)) {
        std::vector<std::string> cells;
        for (std::size_t cell = at; cells.size() < 4;) {
            // If a row has too few cells, this finds nothing, the search for the end then finds
            // nothing either, and the assertion stops the test instead of the loop running on.
            cell = index.Body.find("<td>", cell);
            const std::size_t end = index.Body.find("</td>", cell);
            ASSERT_NE(end, std::string::npos) << index.Body;
            cells.push_back(index.Body.substr(cell + 4, end - cell - 4));
            cell = end;
        }
        const std::string link = "<a href=\"/logs?id=";
        ASSERT_TRUE(cells[3].starts_with(link)) << cells[3];
        // The identifier is the text between the link's start and the next quote.
        rows.push_back(
            {cells[0], cells[1],
             cells[3].substr(link.size(), cells[3].find('"', link.size()) - link.size())});
    }
    ASSERT_EQ(rows.size(), TProbeHistory::kDefaultKept) << index.Body.substr(0, 2000);
    EXPECT_EQ(rows.front().Target, At(servers.Older.Port()));
    EXPECT_EQ(rows.front().Result, "up");
    // The probe that came first had the result "up", so "refused" in the last row shows that it
    // has left the list.
    EXPECT_EQ(rows.back().Result, "refused") << "the first probe is gone";
    const THttpAnswer log = Get("/logs?id=" + rows.front().Id);
    EXPECT_EQ(log.Status, 200);
    EXPECT_NE(log.Body.find(" msg=probe target=" + At(servers.Older.Port()) + " "),
              std::string::npos)
        << log.Body;
    EXPECT_NE(
        log.Body.find(" msg=result target=" + At(servers.Older.Port()) + " up=1 duration_seconds="),
        std::string::npos)
        << log.Body;
    // Identifiers count from 1, so this asks for the very first probe. A well-formed number that
    // is no longer kept gives 404, while a text that is no number, or no identifier at all, gives
    // 400.
    EXPECT_EQ(Get("/logs?id=1").Status, 404u) << "the oldest probe's log went with it";
    EXPECT_EQ(Get("/logs?id=x").Status, 400u);
    EXPECT_EQ(Get("/logs").Status, 400u);
}

// Under --web.route-prefix every route is served below the prefix and nothing outside it; the
// links follow the external URL's path, which a proxy that strips it differs from; the index
// keeps --history.limit probes.
TEST_F(ExporterHttp, RoutesUnderTheirPrefixAndLinksThroughTheProxy) {
    TServers servers;
    // Routes is where the exporter listens, Links what it writes into its pages. In the second
    // case /metrics is served while the page links to /a2s/metrics.
    const struct {
        const char* Name;
        std::string Routes, Links;
    } cases[] = {
        {"Prefixed", "/ostrevan", "/ostrevan"},
        {"ProxyStripsThePath", "", "/a2s"},
    };
    for (const auto& c : cases) {
        TExporterConfig config = Allowing();
        config.RoutePrefix = c.Routes;
        config.LinkPrefix = c.Links;
        config.HistoryLimit = 2;
        Start(config);
        for (const char* route : {"/metrics", "/-/healthy", "/-/ready", "/config", "/"}) {
            EXPECT_EQ(Get(c.Routes + route).Status, 200) << c.Name << " " << route;
        }
        // The prefix answers without its closing slash too.
        EXPECT_EQ(Get(c.Routes.empty() ? "/" : c.Routes).Status, 200) << c.Name;
        if (!c.Routes.empty()) {
            EXPECT_EQ(Get("/metrics").Status, 404) << c.Name << ": outside the prefix";
            // /ostrevanx merely begins with the same letters; the prefix has to end where a path
            // segment ends.
            EXPECT_EQ(Get(c.Routes + "x/metrics").Status, 404) << c.Name;
        }
        // Three probes with a limit of two: numbers 2 and 3 stay, number 1 goes.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Get(c.Routes + "/probe?target=" + At(servers.Older.Port())).Status, 200);
        }
        const std::string index = Get(c.Routes + "/").Body;
        for (const std::string link :
             {"/metrics\"", "/-/healthy\"", "/logs?id=3\"", "/logs?id=2\""}) {
            EXPECT_NE(index.find("href=\"" + c.Links + link), std::string::npos)
                << c.Name << ": " << link << " in\n"
                << index;
        }
        EXPECT_EQ(index.find("logs?id=1\""), std::string::npos) << c.Name << ": two kept";
        const THttpAnswer gone = Get(c.Routes + "/logs?id=1");
        EXPECT_EQ(gone.Status, 404) << c.Name;
        EXPECT_NE(gone.Body.find("only the last 2"), std::string::npos) << gone.Body;
        // The server goes before the exporter it was built on. Without this, the next Start()
        // would replace exporter_ while the old server was still running on it.
        http_.reset();
        exporter_.reset();
    }
}

// The line break in the key skips the HELP and TYPE lines, where the name does not come first. If
// the metric is missing the result is -1, which fails the lower bound its caller checks.
double ProbeDuration(const std::string& body) {
    const std::string key = "\na2s_probe_duration_seconds ";
    const std::size_t at = body.find(key);
    return at == std::string::npos ? -1 : std::atof(body.c_str() + at + key.size());
}

TEST_F(ExporterHttp, ScrapeTimeoutHeaderBoundsTheProbe) {
    TServers servers;
    TExporterConfig config = Allowing();
    // Five seconds here, far above the header's 0.4 s, so that only the header can explain a short
    // probe.
    config.TimeoutMs = 5000;
    Start(config);
    // 0.4 s less the default offset of 0.1 s: every question and re-send within 0.3 s.
    const THttpAnswer answer = Get("/probe?target=" + At(servers.Silent.Port()),
                                   "X-Prometheus-Scrape-Timeout-Seconds: 0.4\r\n");
    ASSERT_EQ(answer.Status, 200);
    EXPECT_TRUE(Has(answer.Body, "a2s_error{code=\"timeout\"} 1")) << answer.Body;
    const double seconds = ProbeDuration(answer.Body);
    // The lower bound shows that the probe used its 0.3 s and did not give up early, the upper one
    // that it ended before the scraper's own limit.
    EXPECT_GE(seconds, 0.25) << answer.Body;
    EXPECT_LT(seconds, 0.4) << answer.Body;
    // The re-sends came inside it: a request and two more.
    EXPECT_EQ(servers.Silent.Requests().size(), 3u);
}

// With a single slot, a probe of a silent server holds it while another is tried. The second is
// turned away at once with 503 and does not wait in a queue.
TEST_F(ExporterHttp, ProbesBeyondMaxProbesAre503) {
    TServers servers;
    TExporterConfig config = Allowing();
    config.MaxProbes = 1;
    // Long enough for the second probe to arrive while the first is still waiting for its answer.
    config.TimeoutMs = 3000;
    Start(config);
    THttpAnswer first;
    std::thread waiting([&] { first = Probe(At(servers.Silent.Port())); });
    // Once the silent server has received a request, the first probe surely has the slot. Without
    // this wait the second could get there first.
    ASSERT_TRUE(servers.Silent.WaitForRequests(1, 5000));
    const THttpAnswer second = Probe(At(servers.Older.Port()));
    // The thread writes first, so it is joined before first is read.
    waiting.join();
    EXPECT_EQ(second.Status, 503);
    EXPECT_NE(second.Body.find("--max-probes 1"), std::string::npos) << second.Body;
    EXPECT_EQ(first.Status, 200);
    // A probe that got no slot sends nothing to its game server.
    EXPECT_TRUE(servers.Older.Requests().empty());
    EXPECT_EQ(Probe(At(servers.Older.Port())).Status, 200) << "the slot is free again";
}

// A name is looked up on the probe's own thread, by the probe's deadline: a resolver that takes
// all of it ends the probe within its time, with the 403 of any name that does not resolve (the
// exporter tells nobody which names exist), and nothing is left running.
TEST_F(ExporterHttp, ANameIsLookedUpWithinTheProbesTime) {
    Start(Allowing());  // a probe's time of 500 ms
    // Written on the exporter's thread and read on the test's, hence atomic.
    std::atomic<long long> deadlineMs{0};
    // Replaces the resolver that Start() put in, for this test alone.
    exporter_->SetResolver(
        [&deadlineMs](const std::string&, std::chrono::steady_clock::time_point deadline) {
            deadlineMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch())
                    .count();
            std::this_thread::sleep_until(deadline);
            return TResolveOutcome{TResolveStatus::TimedOut, {}};
        });
    // Taken before the request goes out, so the deadline has to lie after it. Both come from the
    // steady clock, which makes them comparable.
    const auto start = std::chrono::steady_clock::now();
    const THttpAnswer answer = Probe("slow.example");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.Status, 403) << answer.Body;
    const auto startMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    // The probe's own deadline (500 ms after it began), not one of the resolver's.
    EXPECT_GT(deadlineMs.load(), startMs);
    // About 500 ms are expected after the start; the other 500 leave room for a slow machine.
    EXPECT_LT(deadlineMs.load(), startMs + 1000);
    EXPECT_LT(took, std::chrono::seconds(5));  // bounded: the resolver returned at the deadline
}

// Three clients that never finish a request: one sends nothing, one stops halfway and one keeps
// sending very slowly. Each has to lose its connection, and a proper probe is answered in between.
TEST_F(ExporterHttp, SlowAndIdleClientsHoldNothing) {
    TServers servers;
    TExporterConfig config = Allowing();
    config.ReadTimeoutS = 1;
    Start(config);
    THttpConnection idle(Port());
    THttpConnection slow(Port());
    ASSERT_TRUE(slow.Send("GET /probe?target=127.0"));
    // Others are answered meanwhile.
    EXPECT_EQ(Probe(At(servers.Older.Port())).Status, 200);
    // Five seconds of waiting against a read time-out of one, so a loaded machine does not fail
    // the test.
    EXPECT_TRUE(idle.WaitClosed(5000)) << "an idle connection stays open";
    EXPECT_TRUE(slow.WaitClosed(5000)) << "a half-sent request holds its connection";
    // Never silent for the idle time, yet never done: a byte every 200 ms.
    THttpConnection dribbling(Port());
    const std::string request =
        "GET /probe?target=127.0.0.1:" + std::to_string(servers.Older.Port()) +
        " HTTP/1.1\r\nX-Slow: ";
    bool closed = false;
    // 25 turns of 200 ms make the 5 s. A byte arrives well within each second, so a limit on the
    // silence between two reads would never fire; only one on the whole request ends this
    // connection.
    for (std::size_t sent = 0; sent < 25 && !closed; ++sent) {
        dribbling.Send(std::string(1, sent < request.size() ? request[sent] : 'a'));
        closed = dribbling.WaitClosed(200);
    }
    EXPECT_TRUE(closed) << "a request sent a byte at a time holds its connection for 5 s";
    // The one question comes from the complete probe above; the unfinished requests led to none.
    EXPECT_EQ(InfoRequests(servers.Older), 1u);
}

// Three ways to be too large: too many headers, one huge header and a huge URL. The exporter has
// to refuse each and go on serving.
TEST_F(ExporterHttp, OversizedRequestsAreRefused) {
    TServers servers;
    Start(Allowing());
    std::string manyHeaders = "GET / HTTP/1.0\r\n";
    // A hundred headers of about ten bytes come to roughly a kilobyte, so their number is what is
    // refused here, not their size.
    for (int i = 0; i < 100; ++i) {
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_EQ(HttpExchange(Port(), manyHeaders + "\r\n", 5000).Status, 431);
    const std::string hugeHeader =
        "GET / HTTP/1.0\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
    const int status = HttpExchange(Port(), hugeHeader, 5000).Status;
    // Either status is accepted, as both tell the client that its request was too large.
    EXPECT_TRUE(status == 431 || status == 413) << status;
    const std::string hugeUrl =
        "GET /probe?target=" + std::string(64 * 1024, 'a') + " HTTP/1.0\r\n\r\n";
    const int urlStatus = HttpExchange(Port(), hugeUrl, 5000).Status;
    EXPECT_TRUE(urlStatus == 414 || urlStatus == 431) << urlStatus;
    EXPECT_EQ(Get("/").Status, 200) << "the exporter still answers";
}

}  // namespace
