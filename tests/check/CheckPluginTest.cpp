// SPDX-License-Identifier: MIT
#include "check/CheckPlugin.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/CheckRange.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

extern char** environ;

namespace {

struct TRangeCase {
    const char* Text;
    double Value;
    bool Alerts;
};

TEST(CheckRange, TheGuidelinesTable) {
    for (const TRangeCase& c :
         std::vector<TRangeCase>{{"10", -1, true},     {"10", 0, false},      {"10", 10, false},
                                 {"10", 10.5, true},   {"10:", 9.9, true},    {"10:", 10, false},
                                 {"10:", 1e9, false},  {"~:10", -1e9, false}, {"~:10", 10, false},
                                 {"~:10", 11, true},   {"10:20", 9, true},    {"10:20", 15, false},
                                 {"10:20", 20, false}, {"10:20", 21, true},   {"@10:20", 9, false},
                                 {"@10:20", 10, true}, {"@10:20", 20, true},  {"@10:20", 21, false},
                                 {"0.5", 0.6, true},   {"-5:-1", -3, false},  {"-5:-1", 0, true},
                                 {"@~:0", -1, true},   {"@~:0", 1, false},    {"+3", 3, false}}) {
        const std::optional<TCheckRange> range = ParseCheckRange(c.Text);
        ASSERT_TRUE(range) << c.Text;
        EXPECT_EQ(range->Alerts(c.Value), c.Alerts) << c.Text << " at " << c.Value;
    }
}

TEST(CheckRange, RefusesOtherTexts) {
    for (const char* text : {"", "@", ":", "abc", "20:10", "1:2:3", "0x10", "1e3", "10 ", " 10",
                             "~", "10:~", "1.", ".5", "@@1"}) {
        EXPECT_FALSE(ParseCheckRange(text)) << "'" << text << "'";
    }
}

TEST(CheckRange, ScaledForPerfdata) {
    for (const auto& [text, scaled] :
         std::vector<std::pair<const char*, const char*>>{{"100", "0.100"},
                                                          {"500", "0.500"},
                                                          {"10:", "0.010:"},
                                                          {"~:10", "~:0.010"},
                                                          {"@10:20", "@0.010:0.020"},
                                                          {"0.5", "0.0005"},
                                                          {"5:250", "0.005:0.250"}}) {
        EXPECT_EQ(ParseCheckRange(text)->Scaled(0.001), scaled) << text;
    }
}

// game.example has an address of either family on loopback (IPv4 first), four.example only an
// IPv4 one; slow.example's look-up gives up at its bound; every other name is not found.
TResolveOutcome NoDns(const std::string& name, std::chrono::steady_clock::time_point) {
    TResolveOutcome outcome;
    if (name == "slow.example") {
        outcome.Status = TResolveStatus::TimedOut;
    }
    if (name == "game.example" || name == "four.example") {
        outcome.Status = TResolveStatus::Found;
        outcome.Addresses.emplace_back(0x7F000001);
        if (name == "game.example") {
            outcome.Addresses.push_back(*ParseIPv6Text("::1"));
        }
    }
    return outcome;
}

TCheckResult Check(std::vector<std::string> args) {
    args.insert(args.begin(), "check_ostrevan");
    return RunCheck(args, &NoDns);
}

std::string NamedReply(std::string name) {
    TFixtureInfo info;
    info.Name = std::move(name);
    info.Players = 5;
    info.MaxPlayers = 32;
    return MakeModernReply(info);
}

TEST(CheckPlugin, StatusLineAndPerfdata) {
    const TFixtureServer server(Fixture::Answer(NamedReply("Остреван | main\x01")));
    const std::string port = std::to_string(server.Port());
    const TCheckResult result = Check({"-H", "127.0.0.1", "-p", port, "-w", "100", "-c", "500"});
    EXPECT_EQ(result.ExitCode, kCheckOk) << result.Output;
    // A2S OK - <name>, <map>, <players>/<max> players, ping <ms> ms | players=...;0;MAX
    //   ping=<s>s;<warning s>;<critical s>;0
    const std::string head = "A2S OK - Остреван  main, de_dust2, 5/32 players, ping ";
    ASSERT_EQ(result.Output.rfind(head, 0), 0u) << result.Output;
    const std::string rest = result.Output.substr(head.size());
    const std::size_t ms = rest.find(" ms | players=5;;;0;32 ping=0.");
    ASSERT_NE(ms, std::string::npos) << result.Output;
    EXPECT_NE(rest.find("s;0.100;0.500;0\n", ms), std::string::npos) << result.Output;
    EXPECT_EQ(result.Output.find('|'), result.Output.rfind('|')) << "one | only";
}

TEST(CheckPlugin, ThresholdsAndStatuses) {
    const TFixtureServer answering(Fixture::Answer(NamedReply("server")));
    const TFixtureServer tagged(Fixture::Answer(MakeModernReply(TaggedCountsInfo())));
    const TFixtureServer split([] {
        Fixture::TFixtureServe setup;
        setup.Info = NamedReply("split");
        setup.SplitInto = 3;
        return Fixture::Serve(setup);
    }());
    const TFixtureServer silent(Fixture::Silent());
    const TFixtureServer truncated(Fixture::Answer(NamedReply("server").substr(0, 20)));
    const std::string ok = std::to_string(answering.Port());
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Starts;
    };
    for (const TCase& c : std::vector<TCase>{
             {"Answered", {"-H", "127.0.0.1", "-p", ok}, kCheckOk, "A2S OK - server, "},
             {"HostName", {"-H", "game.example", "-p", ok}, kCheckOk, "A2S OK - "},
             {"Split",
              {"-H", "127.0.0.1", "-p", std::to_string(split.Port())},
              kCheckOk,
              "A2S OK - split, "},
             {"PingWarning",
              {"-H", "127.0.0.1", "-p", ok, "-w", "0"},
              kCheckWarning,
              "A2S WARNING - server, "},
             {"PingCritical",
              {"-H", "127.0.0.1", "-p", ok, "-w", "0", "-c", "0"},
              kCheckCritical,
              "A2S CRITICAL - server, "},
             {"PingWithinBoth",
              {"-H", "127.0.0.1", "-p", ok, "-w", "1000", "-c", "2000"},
              kCheckOk,
              "A2S OK - "},
             {"PlayersWarning",
              {"-H", "127.0.0.1", "-p", ok, "--players-warning", "4"},
              kCheckWarning,
              "A2S WARNING - "},
             {"PlayersCriticalInside",
              {"-H", "127.0.0.1", "-p", ok, "--players-critical", "@0:5"},
              kCheckCritical,
              "A2S CRITICAL - "},
             {"TooFewPlayers",
              {"-H", "127.0.0.1", "-p", ok, "--players-warning", "10:"},
              kCheckWarning,
              "A2S WARNING - "},
             {"TaggedCounts",
              {"-H", "127.0.0.1", "-p", std::to_string(tagged.Port()), "--players-critical",
               "~:279"},
              kCheckCritical,
              "A2S CRITICAL - "},
             {"Silent",
              {"-H", "127.0.0.1", "-p", std::to_string(silent.Port()), "-t", "1"},
              kCheckCritical,
              "A2S CRITICAL - 127.0.0.1:" + std::to_string(silent.Port()) + ": timeout"},
             {"SilentWithATimeInMilliseconds",
              {"-H", "127.0.0.1", "-p", std::to_string(silent.Port()), "-t", "300ms"},
              kCheckCritical,
              "A2S CRITICAL - 127.0.0.1:" + std::to_string(silent.Port()) +
                  ": timeout (no answer within 0.3 s)"},
             {"BadTimeText", {"-H", "127.0.0.1", "-t", "1.5m"}, kCheckUnknown, "A2S UNKNOWN - -t"},
             {"Refused",
              {"-H", "127.0.0.1", "-p", std::to_string(UnusedLoopbackPort())},
              kCheckCritical,
              "A2S CRITICAL - 127.0.0.1:"},
             {"Truncated",
              {"-H", "127.0.0.1", "-p", std::to_string(truncated.Port())},
              kCheckCritical,
              "A2S CRITICAL - 127.0.0.1:"},
             {"HostNotFound", {"-H", "nowhere.example"}, kCheckUnknown, "A2S UNKNOWN - host"},
             {"LookupTimeout",
              {"-H", "slow.example", "-t", "300ms"},
              kCheckUnknown,
              "A2S UNKNOWN - the look-up of slow.example took longer than 0.3 s"},
             {"NoHost", {"-p", ok}, kCheckUnknown, "A2S UNKNOWN - "},
             {"BadRange", {"-H", "127.0.0.1", "-w", "20:10"}, kCheckUnknown, "A2S UNKNOWN - -w"},
             {"BadPort", {"-H", "127.0.0.1", "-p", "70000"}, kCheckUnknown, "A2S UNKNOWN - "},
             {"BadTimeout", {"-H", "127.0.0.1", "-t", "0"}, kCheckUnknown, "A2S UNKNOWN - "},
             {"Help", {"--help"}, kCheckUnknown, "Checks a game server"},
         }) {
        const TCheckResult result = Check(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Name << ": " << result.Output;
        EXPECT_EQ(result.Output.rfind(c.Starts, 0), 0u) << c.Name << ": " << result.Output;
        EXPECT_EQ(result.Output.back(), '\n') << c.Name;
        if (c.Starts.rfind("A2S", 0) == 0) {
            EXPECT_EQ(result.Output.find('\n'), result.Output.size() - 1) << c.Name << ": one line";
        }
    }
    EXPECT_TRUE(truncated.Requests().size() >= 1u);
    // The help is the table's, without the option library's annotations.
    const std::string help = Check({"--help"}).Output;
    for (const char* annotation : {"TEXT", "REQUIRED", ":SECONDS", "INT:", "UINT"}) {
        EXPECT_EQ(help.find(annotation), std::string::npos) << annotation << " in\n" << help;
    }
}

// Each outcome code's status, chosen for it: CRITICAL where the server was asked and did not
// answer as a server should, UNKNOWN where the plugin could not check it. Every code has a row.
TEST(CheckPlugin, EveryOutcomeCodeHasItsStatus) {
    const struct {
        TOutcomeError Error;
        int ExitCode;
        const char* Line;
    } cases[] = {
        {TOutcomeError::Timeout, kCheckCritical,
         "A2S CRITICAL - game.example:27016: timeout (no answer within 1.5 s)"},
        {TOutcomeError::Refused, kCheckCritical,
         "A2S CRITICAL - game.example:27016: refused (the port is closed)"},
        {TOutcomeError::NoAnswer, kCheckCritical,
         "A2S CRITICAL - game.example:27016: no_answer (no readable reply)"},
        {TOutcomeError::BadReply, kCheckCritical,
         "A2S CRITICAL - game.example:27016: bad_reply (no readable reply)"},
        {TOutcomeError::Truncated, kCheckCritical,
         "A2S CRITICAL - game.example:27016: truncated (the reply was cut off)"},
        {TOutcomeError::SplitIncomplete, kCheckCritical,
         "A2S CRITICAL - game.example:27016: split_incomplete (a split reply did not come whole)"},
        {TOutcomeError::TooManyChallenges, kCheckCritical,
         "A2S CRITICAL - game.example:27016: too_many_challenges (the server kept challenging)"},
        {TOutcomeError::HostNotFound, kCheckUnknown, "A2S UNKNOWN - host not found: game.example"},
        {TOutcomeError::LookupTimeout, kCheckUnknown,
         "A2S UNKNOWN - the look-up of game.example took longer than 1.5 s"},
        {TOutcomeError::BadAddress, kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: game.example"},
        {TOutcomeError::BadPort, kCheckUnknown,
         "A2S UNKNOWN - not a port a query can go to: 27016"},
        {TOutcomeError::Interrupted, kCheckUnknown,
         "A2S UNKNOWN - the check was interrupted before game.example:27016 answered"},
    };
    std::set<int> seen;
    for (const auto& c : cases) {
        const TCheckResult result =
            FailureResult(c.Error, "game.example", 27016, std::chrono::milliseconds(1500));
        EXPECT_EQ(result.ExitCode, c.ExitCode) << ErrorCode(c.Error);
        EXPECT_EQ(result.Output, std::string(c.Line) + "\n") << ErrorCode(c.Error);
        EXPECT_TRUE(seen.insert(static_cast<int>(c.Error)).second)
            << ErrorCode(c.Error) << " twice";
    }
    for (int code = 0; code <= static_cast<int>(TOutcomeError::LookupTimeout); ++code) {
        EXPECT_TRUE(seen.count(code)) << ErrorCode(static_cast<TOutcomeError>(code)) << ": no row";
    }
}

// -v adds the trace log after the status line, which stays as it was: a challenge round on one
// local port, and a silent server's sends, each from a port of its own, then its time-out.
TEST(CheckPlugin, VerboseAddsTheTraceAfterTheStatusLine) {
    Fixture::TFixtureServe challenging;
    challenging.Info = NamedReply("traced");
    challenging.Challenge = true;
    const TFixtureServer challenge(Fixture::Serve(challenging));
    const TFixtureServer silent(Fixture::Silent());
    const struct {
        const TFixtureServer& Server;
        std::vector<std::string> Events;
    } cases[] = {
        {challenge, {"send", "challenge", "send", "info", "answered"}},
        {silent, {"send", "resend", "resend", "failed"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> args = {
            "-H", "127.0.0.1", "-p", std::to_string(c.Server.Port()), "-t", "1"};
        const TCheckResult plain = Check(args);
        std::vector<std::string> verbose = args;
        verbose.emplace_back("-v");
        const TCheckResult traced = Check(verbose);
        EXPECT_EQ(traced.ExitCode, plain.ExitCode) << traced.Output;
        const std::size_t first = traced.Output.find('\n');
        EXPECT_EQ(traced.Output.substr(0, first).substr(0, 20), plain.Output.substr(0, 20));
        std::vector<std::string> events;
        std::set<std::string> ports;
        std::istringstream lines(traced.Output.substr(first + 1));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string seconds, question, event, port;
            words >> seconds >> question >> event >> port;
            EXPECT_EQ(question, "info") << line;
            events.push_back(event);
            if (event == "send" || event == "resend") {
                ports.insert(port);
            }
        }
        EXPECT_EQ(events, c.Events) << traced.Output;
        EXPECT_EQ(ports.size(), &c.Server == &silent ? 3u : 1u) << traced.Output;
    }
}

// The program itself, as the monitor runs it: its status and its one line.
TCheckResult RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(CHECK_OSTREVAN_EXE)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    TCheckResult result;
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "posix_spawn: " << spawned;
        return result;
    }
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        result.Output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A server 1.5 s away is judged on its true round trip, whatever the re-sends.
TEST(CheckProgram, AFarServerIsJudgedOnItsRoundTrip) {
    const TFixtureServer far(Fixture::Delayed(1500, Fixture::Answer(NamedReply("far"))));
    const std::string port = std::to_string(far.Port());
    for (const auto& [critical, status, words] :
         {std::tuple{"500", kCheckCritical, "CRITICAL"}, std::tuple{"3000", kCheckOk, "OK"}}) {
        const TCheckResult result = RunProgram({"-H", "127.0.0.1", "-p", port, "-c", critical});
        EXPECT_EQ(result.ExitCode, status) << result.Output;
        EXPECT_EQ(result.Output.rfind(std::string("A2S ") + words + " - far, ", 0), 0u)
            << result.Output;
        const std::size_t ping = result.Output.find("ping 1");
        ASSERT_NE(ping, std::string::npos) << result.Output;
        const double ms = std::stod(result.Output.substr(ping + 5));
        EXPECT_GE(ms, 1499.0) << result.Output;
        EXPECT_LT(ms, 1600.0) << result.Output;
    }
}

// -4 and -6 choose the family of a host name's address: two servers on one port, 127.0.0.1 and
// ::1, tell by their names which one was asked.
TEST(CheckPlugin, AddressFamilyOfAHostName) {
    std::unique_ptr<TFixtureServer> six, four;
    try {
        six = std::make_unique<TFixtureServer>(Fixture::Answer(NamedReply("six")), 0,
                                               TFixtureBind::LoopbackIPv6);
        four = std::make_unique<TFixtureServer>(Fixture::Answer(NamedReply("four")), six->Port());
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no ::1, or its port is taken on 127.0.0.1";
    }
    const std::string port = std::to_string(six->Port());
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-H", "game.example"}, "A2S OK - four, "},
        {{"-H", "game.example", "-4"}, "A2S OK - four, "},
        {{"-H", "game.example", "-6"}, "A2S OK - six, "},
        {{"-H", "game.example", "--use-ipv6"}, "A2S OK - six, "},
        {{"-H", "four.example", "-6"}, "A2S UNKNOWN - host not found: four.example"},
        {{"-H", "127.0.0.1", "-4"}, "A2S OK - four, "},
        {{"-H", "::1", "-6"}, "A2S OK - six, "},
        {{"-H", "::1", "-4"}, "A2S UNKNOWN - -4: ::1 is an IPv6 address"},
        {{"-H", "127.0.0.1", "-6"}, "A2S UNKNOWN - -6: 127.0.0.1 is an IPv4 address"},
        {{"-H", "game.example", "-4", "-6"}, "A2S UNKNOWN - "},
    };
    for (const auto& [given, starts] : cases) {
        std::vector<std::string> args = given;
        args.insert(args.end(), {"-p", port});
        const TCheckResult result = Check(args);
        EXPECT_EQ(result.Output.rfind(starts, 0), 0u)
            << given[1] << " " << given.back() << ": " << result.Output;
        EXPECT_EQ(result.ExitCode, starts.starts_with("A2S OK") ? kCheckOk : kCheckUnknown)
            << result.Output;
    }
}

}  // namespace
