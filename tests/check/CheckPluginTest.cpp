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

#include "check/CheckGame.h"
#include "check/CheckRange.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"
#include "text/TextCodec.h"

// Tests the monitoring check at three depths: threshold ranges as bare texts and numbers, RunCheck
// called inside the test process through Check, and the built program started by RunProgram.
// Fixture servers on loopback supply the replies, and NoDns answers name look-ups for the
// in-process runs. A test starts its server first, since the port it reports goes into the
// arguments, then compares the exit code and the start or the whole of the output. The variable
// declared here is the environment RunProgram hands on to the program.
extern char** environ;

namespace {

// Alerts is the expected verdict for Value: a plain range alerts outside its ends, one with @
// alerts inside them.
struct TRangeCase {
    const char* Text;
    double Value;
    bool Alerts;
};

// Both ends belong to the range. "10" means 0 to 10, so -1 and 10.5 alert while 0 and 10 do not;
// "10:" has no upper end and "~:10" no lower one. With @ the ends alert too: "@10:20" alerts at 10
// and 20 but not at 9 or 21.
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
        // Stops the test on a text that did not parse, since the next line dereferences the
        // optional.
        ASSERT_TRUE(range) << c.Text;
        EXPECT_EQ(range->Alerts(c.Value), c.Alerts) << c.Text << " at " << c.Value;
    }
}

TEST(CheckRange, RefusesOtherTexts) {
    // A range must use up its whole text: blanks, hex, exponents and a third part are refused. A
    // decimal point needs digits on both sides, "~" stands only for a missing start, and a start
    // above its end, as in "20:10", is no range.
    for (const char* text : {"", "@", ":", "abc", "20:10", "1:2:3", "0x10", "1e3", "10 ", " 10",
                             "~", "10:~", "1.", ".5", "@@1"}) {
        EXPECT_FALSE(ParseCheckRange(text)) << "'" << text << "'";
    }
}

TEST(CheckRange, ScaledForPerfdata) {
    // Thresholds are given in milliseconds and perfdata is in seconds, hence the factor 0.001.
    // Results have at least three decimals and more where the value needs them: 100 becomes 0.100,
    // but 0.5 becomes 0.0005. The "@", the "~" and an open end survive, and an implied start of 0
    // stays unwritten.
    for (const auto& [text, scaled] :
         std::vector<std::pair<const char*, const char*>>{{"100", "0.100"},
                                                          {"500", "0.500"},
                                                          {"10:", "0.010:"},
                                                          {"~:10", "~:0.010"},
                                                          {"@10:20", "@0.010:0.020"},
                                                          {"0.5", "0.0005"},
                                                          {"5:250", "0.005:0.250"}}) {
        // The optional is dereferenced unchecked, so a row added here must hold a text that
        // parses.
        EXPECT_EQ(ParseCheckRange(text)->Scaled(0.001), scaled) << text;
    }
}

// game.example has an address of either family on loopback (IPv4 first), four.example only an
// IPv4 one; slow.example's look-up gives up at its bound; every other name is not found.
TResolveOutcome NoDns(const std::string& name, std::chrono::steady_clock::time_point) {
    // A name that matches neither test below returns the outcome as constructed; the HostNotFound
    // row relies on that being "not found".
    TResolveOutcome outcome;
    if (name == "slow.example") {
        // Returned at once, without waiting for the deadline: the rows using this name test the
        // status and the wording, not the waiting itself.
        outcome.Status = TResolveStatus::TimedOut;
    }
    if (name == "game.example" || name == "four.example") {
        outcome.Status = TResolveStatus::Found;
        // This is 127.0.0.1. It has to stay ahead of ::1, because AddressFamilyOfAHostName expects
        // the IPv4 server when neither -4 nor -6 is given.
        outcome.Addresses.emplace_back(0x7F000001);
        if (name == "game.example") {
            outcome.Addresses.push_back(*ParseIPv6Text("::1"));
        }
    }
    return outcome;
}

// Runs the check inside the test process, so the exit code is a returned value and NoDns can
// replace the real look-up. Callers pass the options alone.
TCheckResult Check(std::vector<std::string> args) {
    // RunCheck takes its arguments as a program does, with the program's name in front.
    args.insert(args.begin(), "check_ostrevan");
    return RunCheck(args, &NoDns);
}

// Builds a reply with a chosen name and 5 of 32 players, the counts the player thresholds below
// are set around. The other fields keep the fixture's defaults, among them the map de_dust2.
std::string NamedReply(std::string name) {
    TFixtureInfo info;
    info.Name = std::move(name);
    info.Players = 5;
    info.MaxPlayers = 32;
    return MakeModernReply(info);
}

TEST(CheckPlugin, StatusLineAndPerfdata) {
    // The name holds two characters that must not reach the status line: a "|", which would start
    // the perfdata early, and a control byte. Both are dropped, which leaves the two blanks
    // between the words in the expected head.
    const TFixtureServer server(Fixture::Answer(NamedReply("Остреван | main\x01")));
    const std::string port = std::to_string(server.Port());
    // Both thresholds are in milliseconds and far above a loopback round trip, so the status stays
    // OK while the perfdata still has to carry them.
    const TCheckResult result = Check({"-H", "127.0.0.1", "-p", port, "-w", "100", "-c", "500"});
    EXPECT_EQ(result.ExitCode, kCheckOk) << result.Output;
    // A2S OK - <name>, <map>, <players>/<max> players, ping <ms> ms | players=...;0;MAX
    //   ping=<s>s;<warning s>;<critical s>;0
    const std::string head = "A2S OK - Остреван  main, de_dust2, 5/32 players, ping ";
    // rfind with position 0 matches only at the start of the text, which makes it a "starts with"
    // test; it is used that way throughout. It is an ASSERT because the next step cuts the head
    // off by its length.
    ASSERT_EQ(result.Output.rfind(head, 0), 0u) << result.Output;
    const std::string rest = result.Output.substr(head.size());
    // The ping differs from run to run, so the text is matched around it. The players' warning and
    // critical fields are empty because no player threshold was given; 0 and 32 are the minimum
    // and maximum.
    const std::size_t ms = rest.find(" ms | players=5;;;0;32 ping=0.");
    ASSERT_NE(ms, std::string::npos) << result.Output;
    // The search goes on from the point found above. The newline in the pattern proves that the
    // perfdata ends its line.
    EXPECT_NE(rest.find("s;0.100;0.500;0\n", ms), std::string::npos) << result.Output;
    EXPECT_EQ(result.Output.find('|'), result.Output.rfind('|')) << "one | only";
}

TEST(CheckPlugin, ThresholdsAndStatuses) {
    const TFixtureServer answering(Fixture::Answer(NamedReply("server")));
    const TFixtureServer tagged(Fixture::Answer(MakeModernReply(TaggedCountsInfo())));
    // The lambda is called on the spot, so the server can be const although its setup takes
    // several steps.
    const TFixtureServer split([] {
        Fixture::TFixtureServe setup;
        setup.Info = NamedReply("split");
        setup.SplitInto = 3;
        return Fixture::Serve(setup);
    }());
    const TFixtureServer silent(Fixture::Silent());
    // The first 20 bytes of a good reply: a datagram does come, but it ends before its fields do.
    const TFixtureServer truncated(Fixture::Answer(NamedReply("server").substr(0, 20)));
    const std::string ok = std::to_string(answering.Port());
    // Starts holds only the beginning of the output, because the measured ping later in the line
    // is not known beforehand.
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Starts;
    };
    // "-w 0" is the range 0 to 0, so a ping above zero alerts, and with "-c 0" as well the
    // critical status wins. Five players alert on "4", which ends below them, on "@0:5", which
    // includes them, and on "10:", which starts above them. TaggedCounts needs the count of 280
    // from the reply's tags to pass "~:279"; the plain count of 24 would not.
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
        // The help runs over several lines, so the one-line rule is checked only for outputs that
        // start as a status line.
        if (c.Starts.rfind("A2S", 0) == 0) {
            // The first newline being the last character means there is exactly one.
            EXPECT_EQ(result.Output.find('\n'), result.Output.size() - 1) << c.Name << ": one line";
        }
    }
    // Shows that the truncated server was really asked, so its CRITICAL comes from the short reply
    // and not from a query that never arrived.
    EXPECT_TRUE(truncated.Requests().size() >= 1u);
    // The help is the table's, without the option library's annotations.
    const std::string help = Check({"--help"}).Output;
    for (const char* annotation : {"TEXT", "REQUIRED", ":SECONDS", "INT:", "UINT"}) {
        // The failure message prints the whole help, since the annotation alone would not show
        // which option it came from.
        EXPECT_EQ(help.find(annotation), std::string::npos) << annotation << " in\n" << help;
    }
}

// Each outcome code's status, chosen for it: CRITICAL where the server was asked and did not
// answer as a server should, UNKNOWN where the plugin could not check it. Every code has a row.
TEST(CheckPlugin, EveryOutcomeCodeHasItsStatus) {
    // Line is the complete output without its newline, so a change to the wording has to be made
    // here too.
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
        {TOutcomeError::SplitHeaderShort, kCheckCritical,
         "A2S CRITICAL - game.example:27016: split_header_short (a split reply's first fragment "
         "was too short for its header)"},
        {TOutcomeError::DecompressFailed, kCheckCritical,
         "A2S CRITICAL - game.example:27016: decompress_failed (a compressed reply did not "
         "decompress)"},
        {TOutcomeError::ChecksumMismatch, kCheckCritical,
         "A2S CRITICAL - game.example:27016: checksum_mismatch (a compressed reply's checksum was "
         "wrong)"},
        {TOutcomeError::HostNotFound, kCheckUnknown, "A2S UNKNOWN - host not found: game.example"},
        {TOutcomeError::LookupTimeout, kCheckUnknown,
         "A2S UNKNOWN - the look-up of game.example took longer than 1.5 s"},
        {TOutcomeError::BadAddress, kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: game.example (no datagram goes to "
         "0.0.0.0, a broadcast address or port 0)"},
        {TOutcomeError::BadPort, kCheckUnknown,
         "A2S UNKNOWN - not a port a query can go to: 27016"},
        {TOutcomeError::Interrupted, kCheckUnknown,
         "A2S UNKNOWN - the check was interrupted before game.example:27016 answered"},
    };
    std::set<int> seen;
    for (const auto& c : cases) {
        // FailureResult is called directly with an invented host and port, so no query is made.
        // The 1500 ms limit appears as "1.5 s" in the rows that mention time.
        const TCheckResult result =
            FailureResult(c.Error, "game.example", 27016, std::chrono::milliseconds(1500));
        EXPECT_EQ(result.ExitCode, c.ExitCode) << ErrorCode(c.Error);
        EXPECT_EQ(result.Output, std::string(c.Line) + "\n") << ErrorCode(c.Error);
        // insert reports false for a value already in the set, which catches two rows for one
        // code.
        EXPECT_TRUE(seen.insert(static_cast<int>(c.Error)).second)
            << ErrorCode(c.Error) << " twice";
    }
    // Walks the codes by number, which needs them to run without gaps from 0 and ChecksumMismatch
    // to be the last. A code added after it has to become the new bound here, or its missing row
    // goes unnoticed.
    for (int code = 0; code <= static_cast<int>(TOutcomeError::ChecksumMismatch); ++code) {
        EXPECT_TRUE(seen.count(code)) << ErrorCode(static_cast<TOutcomeError>(code)) << ": no row";
    }
}

// -v adds the trace log after the status line, which stays as it was: a challenge round on one
// local port, and a silent server's sends, each from a port of its own, then its time-out.
TEST(CheckPlugin, VerboseAddsTheTraceAfterTheStatusLine) {
    // Challenge makes the server ask for a second, repeated request before it answers, which is
    // why its list of events has two sends.
    Fixture::TFixtureServe challenging;
    challenging.Info = NamedReply("traced");
    challenging.Challenge = true;
    const TFixtureServer challenge(Fixture::Serve(challenging));
    const TFixtureServer silent(Fixture::Silent());
    // Server is a reference, so the rows hold the fixtures themselves and the port check at the
    // end can tell them apart by address.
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
        // The same query runs twice, without and with -v, so the status can be compared. For the
        // silent server each run lasts until its one-second limit.
        const TCheckResult plain = Check(args);
        std::vector<std::string> verbose = args;
        verbose.emplace_back("-v");
        const TCheckResult traced = Check(verbose);
        EXPECT_EQ(traced.ExitCode, plain.ExitCode) << traced.Output;
        const std::size_t first = traced.Output.find('\n');
        // Only the first 20 characters are compared, because the ping changes between runs. They
        // reach "A2S OK - traced, de_" for one server and "A2S CRITICAL - 127.0" for the other,
        // both ahead of any measured number.
        EXPECT_EQ(traced.Output.substr(0, first).substr(0, 20), plain.Output.substr(0, 20));
        std::vector<std::string> events;
        std::set<std::string> ports;
        // Starts just past the status line's newline, so only trace lines are read.
        std::istringstream lines(traced.Output.substr(first + 1));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string seconds, question, event, port;
            // Takes the first four words of a trace line and leaves the rest unread. The fourth is
            // used as a port only for sends, as the test below it shows.
            words >> seconds >> question >> event >> port;
            EXPECT_EQ(question, "info") << line;
            events.push_back(event);
            if (event == "send" || event == "resend") {
                // A set, so repeated sends from one port count once.
                ports.insert(port);
            }
        }
        EXPECT_EQ(events, c.Events) << traced.Output;
        // Three sends to the silent server must show three ports. The two sends of the challenge
        // round must show one.
        EXPECT_EQ(ports.size(), &c.Server == &silent ? 3u : 1u) << traced.Output;
    }
}

// The program itself, as the monitor runs it: its status and its one line.
TCheckResult RunProgram(const std::vector<std::string>& args) {
    // posix_spawn wants pointers to non-const characters, hence the casts. The pointers refer to
    // the strings in `args`, which live in the caller until the program has ended.
    std::vector<char*> argv{const_cast<char*>(CHECK_OSTREVAN_EXE)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // The list has to end with a null pointer, which is how posix_spawn finds its end.
    argv.push_back(nullptr);
    int out[2];
    // out[0] is the end to read from and out[1] the end to write to; the program gets the second
    // as its standard output.
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is standard output. Standard error is left as it was, so what the program
    // writes there is not part of Output.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The program has no use for the reading end; closing it there leaves this process as the
    // pipe's only reader.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the reading below: while this process still holds a writing end, read would
    // never report the end of the output and the loop would hang.
    close(out[1]);
    TCheckResult result;
    if (spawned != 0) {
        // The writing end is already closed, so only the reading one is left, and there is no
        // child to wait for.
        close(out[0]);
        ADD_FAILURE() << "posix_spawn: " << spawned;
        return result;
    }
    char buffer[4096];
    // Reads until the program closes its output (0) or read fails (-1). This comes before waitpid
    // because a program that filled the pipe would block on writing while this process waited for
    // it to end.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        result.Output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    // Collects the ended child, so it does not linger as a zombie, and fetches its status.
    waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status. It is reported as -1, which lies outside
    // the 0 to 255 a status can be and so matches no expected code.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A server 1.5 s away is judged on its true round trip, whatever the re-sends.
TEST(CheckProgram, AFarServerIsJudgedOnItsRoundTrip) {
    // The server holds its answer back for 1500 ms. No -t is given below, so the default limit has
    // to be longer than that.
    const TFixtureServer far(Fixture::Delayed(1500, Fixture::Answer(NamedReply("far"))));
    const std::string port = std::to_string(far.Port());
    // The same delay is judged against two limits: 1500 ms is past 500, so CRITICAL, and within
    // 3000, so OK.
    for (const auto& [critical, status, words] :
         {std::tuple{"500", kCheckCritical, "CRITICAL"}, std::tuple{"3000", kCheckOk, "OK"}}) {
        const TCheckResult result = RunProgram({"-H", "127.0.0.1", "-p", port, "-c", critical});
        EXPECT_EQ(result.ExitCode, status) << result.Output;
        EXPECT_EQ(result.Output.rfind(std::string("A2S ") + words + " - far, ", 0), 0u)
            << result.Output;
        // The "1" in the pattern is already the ping's first digit, so a ping that starts with
        // another digit fails here.
        const std::size_t ping = result.Output.find("ping 1");
        ASSERT_NE(ping, std::string::npos) << result.Output;
        // Skips the five characters of "ping " to land on the number; stod stops by itself at the
        // blank before "ms".
        const double ms = std::stod(result.Output.substr(ping + 5));
        // The bound sits one millisecond under the delay. A trip counted from a re-send instead of
        // the first send would be clearly shorter and fail here.
        EXPECT_GE(ms, 1499.0) << result.Output;
        EXPECT_LT(ms, 1600.0) << result.Output;
    }
}

// -H as the other programs take it (HOST, HOST:PORT, [V6]:PORT), its port agreeing with -p's,
// and each bad text's own reason; the program itself for the forms a shell passes.
TEST(CheckProgram, HostForms) {
    const TFixtureServer server(Fixture::Answer(NamedReply("forms")));
    // Gives the rows a second port that is held but does not answer. If -H's port were ignored in
    // the silent row, the result would not be a time-out on this port.
    const TFixtureServer silent(Fixture::Silent());
    const std::string port = std::to_string(server.Port());
    const std::string other = std::to_string(silent.Port());
    // A Line that ends in a newline fixes the whole first line; the others stop where the output
    // starts to vary. The row with --game stops right after "A2S OK - ", because with that option
    // a game's name may come before the server's.
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Line;  // its start
    } cases[] = {
        {"host and port", {"-H", "127.0.0.1:" + port}, kCheckOk, "A2S OK - forms, "},
        {"blanks around", {"-H", " 127.0.0.1:" + port + " "}, kCheckOk, "A2S OK - forms, "},
        {"the same port twice",
         {"-H", "127.0.0.1:" + port, "-p", port},
         kCheckOk,
         "A2S OK - forms, "},
        {"-H's port over --game's",
         {"-H", "127.0.0.1:" + port, "--game", "valheim"},
         kCheckOk,
         "A2S OK - "},
        {"-p alone", {"-H", "127.0.0.1", "-p", port}, kCheckOk, "A2S OK - forms, "},
        {"two ports",
         {"-H", "127.0.0.1:" + port, "-p", other},
         kCheckUnknown,
         "A2S UNKNOWN - -H names port " + port + " and -p port " + other +
             ": give the port once\n"},
        {"a silent port named by -H",
         {"-H", "127.0.0.1:" + other, "-t", "300ms"},
         kCheckCritical,
         "A2S CRITICAL - 127.0.0.1:" + other + ": timeout (no answer within 0.3 s)\n"},
        {"empty port",
         {"-H", "127.0.0.1:"},
         kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: 127.0.0.1: (no port after the "
         "colon)\n"},
        {"port not a number",
         {"-H", "127.0.0.1:abc"},
         kCheckUnknown,
         "A2S UNKNOWN - -H (--hostname): 'abc' is not a port from 1 to 65535\n"},
        {"port zero",
         {"-H", "127.0.0.1:0"},
         kCheckUnknown,
         "A2S UNKNOWN - -H (--hostname): '0' is not a port from 1 to 65535\n"},
        {"octet past 255",
         {"-H", "127.0.0.256"},
         kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: 127.0.0.256 (a part of the address is "
         "too big (past 255 in IPv4, ffff in IPv6))\n"},
        {"IPv4 in brackets",
         {"-H", "[127.0.0.1]:" + port},
         kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: [127.0.0.1]:" + port +
             " (an IPv4 address is written without brackets)\n"},
        {"two addresses",
         {"-H", "127.0.0.1 127.0.0.2"},
         kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: 127.0.0.1 127.0.0.2 (two addresses in "
         "one text)\n"},
        {"no host name",
         {"-H", "foo bar"},
         kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: foo bar (no host name can be this "
         "text)\n"},
        {"unqueryable",
         {"-H", "0.0.0.0:" + port},
         kCheckUnknown,
         "A2S UNKNOWN - not an address a query can go to: 0.0.0.0 (no datagram goes to 0.0.0.0, "
         "a broadcast address or port 0)\n"},
    };
    for (const auto& c : cases) {
        const TCheckResult result = RunProgram(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Name << ": " << result.Output;
        // Compares the two texts rather than a position, so a failure prints both.
        EXPECT_EQ(result.Output.substr(0, c.Line.size()), c.Line) << c.Name;
    }
}

// A split answer that came but could not be read is CRITICAL with what broke it: its fragment 0
// too short for its header (one byte a fragment), a wrong checksum, a stream that does not
// decompress.
TEST(CheckProgram, ABrokenSplitAnswerIsCriticalWithItsCause) {
    const std::string reply = NamedReply("split");
    // With one byte in each fragment there are as many fragments as bytes in the reply, and the
    // split header counts fragments in a single byte.
    ASSERT_LE(reply.size(), 255u);
    // The 3000 letters in the keywords give a reply big enough to be worth compressing; the fields
    // not named keep their defaults.
    const std::string big = MakeModernReply({.Keywords = std::string(3000, 'k')});
    // Each row breaks one thing. Flipping the lowest bit of the true checksum is certain to give a
    // different one. The undecompressible stream starts with bzip2's signature "BZh9", so it gets
    // as far as the decompressor and fails there. The five-byte stream shared over three fragments
    // leaves the first with fewer bytes than that signature.
    const struct {
        const char* Name;
        std::vector<std::string> Fragments;
        std::string Words;
    } cases[] = {
        {"one-byte fragments", SplitSource(reply, reply.size(), 0x31),
         "split_header_short (a split reply's first fragment was too short for its header)"},
        {"bad checksum", CompressedSplitSource(big, 3, 0x32, Crc32(big) ^ 1u),
         "checksum_mismatch (a compressed reply's checksum was wrong)"},
        {"undecompressible",
         CompressedSplitSource(big, 3, 0x33, std::nullopt, "BZh9" + std::string(300, 'x')),
         "decompress_failed (a compressed reply did not decompress)"},
        // Fragment 0 of a compressed answer with no room for the stream's "BZh".
        {"compressed, fragment 0 short", CompressedSplitSource(big, 3, 0x34, std::nullopt, "BZh9x"),
         "split_header_short (a split reply's first fragment was too short for its header)"},
    };
    for (const auto& c : cases) {
        // Each request, a re-send included, gets the full set of fragments as separate datagrams.
        // The row is captured by reference, which holds because the server is destroyed at the end
        // of the same turn of the loop.
        const TFixtureServer server([&](const std::string&, int) {
            std::vector<TFixtureAction> actions;
            for (const std::string& fragment : c.Fragments) {
                actions.push_back({fragment});
            }
            return actions;
        });
        const std::string port = std::to_string(server.Port());
        const TCheckResult result = RunProgram({"-H", "127.0.0.1", "-p", port, "-t", "600ms"});
        EXPECT_EQ(result.ExitCode, kCheckCritical) << c.Name << ": " << result.Output;
        // The whole output is compared, so the cause has to be the named one and not a plain
        // time-out after the 600 ms.
        EXPECT_EQ(result.Output, "A2S CRITICAL - 127.0.0.1:" + port + ": " + c.Words + "\n")
            << c.Name;
    }
}

// What a monitor reads of the program's output: at most 4 KiB, the perfdata whole and last on
// the status line, valid UTF-8. A server's 70,000-byte name and map (two-byte letters, so a cut
// in the middle of one would show) give way; a long argument is echoed cut, as is -v's trace.
TEST(CheckProgram, OutputWithinWhatAMonitorReads) {
    TFixtureInfo info;
    info.Name = std::string(69'999, 'n') + "Я";  // 70,000 bytes, the last letter of two
    info.Map.clear();
    // Each of the 35,000 letters takes two bytes, 70,000 in total.
    for (int i = 0; i < 35'000; ++i) {
        info.Map += "ж";
    }
    info.Players = 5;
    info.MaxPlayers = 32;
    Fixture::TFixtureServe setup;
    setup.Info = MakeModernReply(info);
    // Name and map together exceed what one UDP datagram can hold, so the reply must be split; 120
    // fragments come to about 1,170 bytes each.
    setup.SplitInto = 120;
    const TFixtureServer huge(Fixture::Serve(setup));
    const std::string port = std::to_string(huge.Port());
    const std::string longText(10'000, '9');
    // The trailing letter makes this text no number at its very end. The text without it consists
    // of digits alone and is refused as a port for its size.
    const std::string longRange = longText + "x";
    // One half of the rows succeeds with huge server texts and the other half fails on a huge
    // argument; ExitCode decides which set of checks below applies.
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Starts;
    } cases[] = {
        {"huge name and map",
         {"-H", "127.0.0.1", "-p", port, "-c", "5000"},
         kCheckOk,
         "A2S OK - nnnn"},
        {"huge name and map, -v", {"-H", "127.0.0.1", "-p", port, "-v"}, kCheckOk, "A2S OK - nnn"},
        {"bad -w",
         {"-H", "127.0.0.1", "-p", port, "-w", longRange},
         kCheckUnknown,
         "A2S UNKNOWN - -w: '9999"},
        {"bad -H", {"-H", longRange}, kCheckUnknown, "A2S UNKNOWN - "},
        {"bad --game",
         {"-H", "127.0.0.1", "--game", longText},
         kCheckUnknown,
         "A2S UNKNOWN - --game: no game is called '9999"},
        {"bad -p", {"-H", "127.0.0.1", "-p", longText}, kCheckUnknown, "A2S UNKNOWN - -p"},
        {"bad -t", {"-H", "127.0.0.1", "-t", longText}, kCheckUnknown, "A2S UNKNOWN - -t"},
    };
    for (const auto& c : cases) {
        const TCheckResult result = RunProgram(c.Args);
        const std::string& out = result.Output;
        EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Name << ": " << out.substr(0, 300);
        // The limit covers the whole output, so with -v the status line and the trace share it.
        EXPECT_LE(out.size(), 4096u) << c.Name;
        EXPECT_EQ(out.rfind(c.Starts, 0), 0u) << c.Name << ": " << out.substr(0, 300);
        // A cut through the middle of a two-byte letter would leave a lone byte and fail this
        // test.
        EXPECT_TRUE(IsValidUtf8(out)) << c.Name;
        // With -v the trace follows the first newline; the checks on perfdata are for the status
        // line alone.
        const std::string line = out.substr(0, out.find('\n'));
        if (c.ExitCode == kCheckOk) {
            // Both gave way, each marked, and the perfdata closes the line whole.
            EXPECT_NE(line.find("n…, жж"), std::string::npos) << c.Name;
            // The players and the ping still follow the shortened map, so it is the server's texts
            // that lose length and not the fields behind them.
            EXPECT_NE(line.find("ж…, 5/32 players, ping "), std::string::npos) << c.Name;
            const std::size_t bar = line.find(" | players=5;;;0;32 ping=0.");
            ASSERT_NE(bar, std::string::npos) << c.Name << ": " << line.substr(line.size() - 200);
            EXPECT_EQ(line.find('|'), line.rfind('|')) << c.Name;
            // The last field is the ping's minimum. It ends the line whether or not thresholds
            // were given, so a cut perfdata would show here.
            EXPECT_EQ(line.substr(line.size() - 2), ";0") << c.Name;
            // Guards against cutting too much: name and map must fill most of the 4096 bytes. In
            // the -v row that leaves fewer than 200 bytes for the trace.
            EXPECT_GT(line.size(), 3900u) << c.Name << ": the room is used";
        } else {
            // The argument is recognisable and cut, never whole.
            EXPECT_LT(out.size(), 600u) << c.Name << ": " << out.substr(0, 300);
            // The mark proves that the echoed argument was shortened on purpose; the prefix in
            // Starts proves that its beginning is still there.
            EXPECT_NE(out.find("…"), std::string::npos) << c.Name << ": " << out;
        }
        // Holds for the trace as well: when it is cut, the cut falls at the end of a line.
        EXPECT_EQ(out.back(), '\n') << c.Name << ": whole lines only";
    }
}

// -4 and -6 choose the family of a host name's address: two servers on one port, 127.0.0.1 and
// ::1, tell by their names which one was asked.
TEST(CheckPlugin, AddressFamilyOfAHostName) {
    // Held by pointer because both are made inside the try block, where a constructor may throw,
    // and are used after it.
    std::unique_ptr<TFixtureServer> six, four;
    try {
        // Port 0 lets the system choose a free port. This server comes first so that the IPv4 one
        // can then ask for the same number.
        six = std::make_unique<TFixtureServer>(Fixture::Answer(NamedReply("six")), 0,
                                               TFixtureBind::LoopbackIPv6);
        four = std::make_unique<TFixtureServer>(Fixture::Answer(NamedReply("four")), six->Port());
    } catch (const std::runtime_error&) {
        // Ends the test as skipped, not failed: a machine without IPv6, or with the port in use,
        // says nothing about the check.
        GTEST_SKIP() << "no ::1, or its port is taken on 127.0.0.1";
    }
    const std::string port = std::to_string(six->Port());
    // For a host name the option picks among the addresses found, so four.example with -6 counts
    // as not found. For a literal address it has nothing to pick and a mismatch is an error of its
    // own. Giving both options at once is refused.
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
        // Both servers share this port, so the address alone decides which one answers.
        args.insert(args.end(), {"-p", port});
        const TCheckResult result = Check(args);
        EXPECT_EQ(result.Output.rfind(starts, 0), 0u)
            << given[1] << " " << given.back() << ": " << result.Output;
        // The expected code follows from the expected text: the rows that are not OK are UNKNOWN,
        // since no server was asked in them.
        EXPECT_EQ(result.ExitCode, starts.starts_with("A2S OK") ? kCheckOk : kCheckUnknown)
            << result.Output;
    }
}

// The hint for a port that did not answer: each game whose game port it is, and --game's alone
// where it is one of them; none on a query port or a port no game uses.
TEST(CheckGame, QueryPortHintTexts) {
    // Port 2302 shows the choice: with arma3 only that game is named, while Valheim does not use
    // the port, so asking for it names both games that do. Port 2457 is Valheim's query port, so
    // it gets no hint.
    const struct {
        std::uint16_t Port;
        const char* Game;
        const char* Hint;
    } cases[] = {
        {2456, nullptr, "2456 is Valheim's game port; its queries are answered on 2457"},
        {2302, nullptr,
         "2302 is the game port of DayZ and Arma 3; their queries are answered on 27016 for DayZ "
         "and 2303 for Arma 3"},
        {2302, "arma3", "2302 is Arma 3's game port; its queries are answered on 2303"},
        {2302, "valheim",
         "2302 is the game port of DayZ and Arma 3; their queries are answered on 27016 for DayZ "
         "and 2303 for Arma 3"},
        {7777, nullptr,
         "7777 is the game port of ARK: Survival Evolved, Conan Exiles, Killing Floor 2 and "
         "Mordhau; their queries are answered on 27015"},
        {2457, "valheim", ""},
        {27015, nullptr, ""},
        {12345, nullptr, ""},
    };
    for (const auto& c : cases) {
        // A null game stands for a run without --game.
        const TGame* game = c.Game ? GameByShortName(c.Game) : nullptr;
        EXPECT_EQ(QueryPortHintText(c.Port, game), c.Hint)
            << c.Port << " " << (c.Game ? c.Game : "");
    }
    // The hint follows a time-out's and a refusal's reason, and no other's.
    const std::string hint = QueryPortHintText(2456, nullptr);
    // The same hint is passed for each error, so whether it appears is decided inside
    // FailureResult.
    const auto line = [&](TOutcomeError error) {
        return FailureResult(error, "192.0.2.1", 2456, std::chrono::seconds(10), hint).Output;
    };
    EXPECT_EQ(line(TOutcomeError::Timeout),
              "A2S CRITICAL - 192.0.2.1:2456: timeout (no answer within 10 s; " + hint + ")\n");
    EXPECT_EQ(line(TOutcomeError::Refused),
              "A2S CRITICAL - 192.0.2.1:2456: refused (the port is closed; " + hint + ")\n");
    // A truncated reply means that something did answer on the port, so a hint about a wrong port
    // would mislead.
    EXPECT_EQ(line(TOutcomeError::Truncated).find("Valheim"), std::string::npos);
}

// `--game list` lists every game of the table with its ports, and ends as the help does; a name
// that is no game's is UNKNOWN and says where the names are.
TEST(CheckGame, ListAndUnknownNames) {
    // No -H is given: listing the games needs no host.
    const TCheckResult list = Check({"--game", "list"});
    // Nothing was checked, so the list must not end with the OK status that a monitor would take
    // for a healthy server.
    EXPECT_EQ(list.ExitCode, kCheckUnknown);
    std::istringstream lines(list.Output);
    std::string line;
    // Takes the heading off first, so what remains is one row for each game.
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("game ", 0), 0u) << line;
    std::vector<std::string> rows;
    for (; std::getline(lines, line);) {
        rows.push_back(line);
    }
    // An ASSERT, because the loop below pairs rows with games by index; it also requires the list
    // to keep the table's order.
    ASSERT_EQ(rows.size(), Games().size()) << list.Output;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TGame& game = Games()[i];
        const std::string want = std::string(game.DisplayName) + " " +
                                 std::to_string(game.GamePort) + " " +
                                 std::to_string(game.QueryPort);
        // The blank after the short name makes this a match of the whole name, so a row for a
        // longer name with the same beginning does not pass.
        EXPECT_EQ(rows[i].rfind(std::string(game.ShortName) + " ", 0), 0u) << rows[i];
        // The columns, blanks squeezed: the short name, the name, the two ports.
        std::string squeezed;
        // Reads on after the short name, which was checked above. Splitting at blanks and joining
        // with single ones removes the padding of the columns, while a name of several words such
        // as "Conan Exiles" stays intact.
        std::istringstream words(rows[i].substr(game.ShortName.size()));
        for (std::string word; words >> word;) {
            squeezed += (squeezed.empty() ? "" : " ") + word;
        }
        EXPECT_EQ(squeezed, want) << rows[i];
    }
    // The beginning of a name is not enough: "arma" is refused although arma3 exists. An empty
    // name is refused like an unknown one and is echoed as ''.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-H", "127.0.0.1", "--game", "nosuch"},
          std::vector<std::string>{"--game", "arma", "-H", "127.0.0.1", "-p", "2303"},
          std::vector<std::string>{"-H", "127.0.0.1", "--game", ""}}) {
        const TCheckResult result = Check(args);
        EXPECT_EQ(result.ExitCode, kCheckUnknown) << result.Output;
        // Finds the name the row passed: it is argument 1 where --game comes first and argument 3
        // where -H and its address come before it.
        EXPECT_EQ(result.Output, "A2S UNKNOWN - --game: no game is called '" +
                                     args[args[0] == "--game" ? 1 : 3] +
                                     "' (--game list lists them)\n");
    }
}

// With --game, the answer's line is headed by the game its reply names, and a reply that carries
// only the low 16 bits of --game's id is read as that game's (Rust's tagged counts); without
// --game the line is as ever.
TEST(CheckGame, TheAnsweringGameHeadsTheLine) {
    TFixtureInfo rust = TaggedCountsInfo();
    // Without the full id the reply carries only 252490 modulo 65536, which is 55882. That alone
    // does not name Rust, so the tagged counts are used only when --game rust is given.
    rust.GameId.reset();  // the 16-bit field alone: 252490's low half
    TFixtureInfo valheim;
    // The 16-bit field cannot hold 892970, so it carries the low half, 41002, and GameId carries
    // the full number.
    valheim.AppId = static_cast<std::uint16_t>(892970 & 0xFFFF);
    valheim.GameId = 892970;
    TFixtureInfo stranger;
    // An id that belongs to no game in the table, so the line has to go without a heading.
    stranger.AppId = 12345;
    const TFixtureServer rustServer(Fixture::Answer(MakeModernReply(rust)));
    const TFixtureServer valheimServer(Fixture::Answer(MakeModernReply(valheim)));
    // The fixture's default reply is a Counter-Strike one.
    const TFixtureServer counterStrike(Fixture::Answer(MakeModernReply(TFixtureInfo{})));
    const TFixtureServer strangerServer(Fixture::Answer(MakeModernReply(stranger)));
    // A reply in the older format, which must also be accepted with --game and gets no heading.
    const TFixtureServer older(Fixture::Answer(MakeOldReply(TFixtureInfo{})));
    // The default name and map of the fixture, shared by the servers above, so the rows differ
    // only in heading and counts.
    const std::string name = "Остреван: пробный сервер, de_dust2, ";
    // The heading comes from the reply and not from the option: a Counter-Strike server asked for
    // as arma3 is shown as Counter-Strike. The two Rust rows use one server, read as 280/300 with
    // the option and as 24/44 without it.
    const struct {
        const char* Case;
        const TFixtureServer& Server;
        const char* Game;
        std::string Starts;
        std::string Perfdata;
    } cases[] = {
        {"RustByItsLowHalf", rustServer, "rust", "A2S OK - Rust: " + name + "280/300 players",
         "| players=280;;;0;300 ping="},
        {"RustWithoutGame", rustServer, nullptr, "A2S OK - " + name + "24/44 players",
         "| players=24;;;0;44 ping="},
        {"Valheim", valheimServer, "valheim", "A2S OK - Valheim: " + name + "3/16 players",
         "| players=3;;;0;16 ping="},
        {"ValheimWithoutGame", valheimServer, nullptr, "A2S OK - " + name + "3/16 players",
         "| players=3;;;0;16 ping="},
        {"AnotherGameThanAsked", counterStrike, "arma3",
         "A2S OK - Counter-Strike: " + name + "3/16 players", "| players=3;;;0;16 ping="},
        {"AnIdNoGameHas", strangerServer, "valheim", "A2S OK - " + name + "3/16 players",
         "| players=3;;;0;16 ping="},
        {"AnOlderReply", older, "valheim", "A2S OK - " + name + "3/16 players",
         "| players=3;;;0;16 ping="},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-H", "127.0.0.1", "-p", std::to_string(c.Server.Port())};
        // A null Game leaves the option out altogether, which is not the same as an empty name:
        // that one is refused.
        if (c.Game) {
            args.insert(args.end(), {"--game", c.Game});
        }
        const TCheckResult result = Check(args);
        EXPECT_EQ(result.ExitCode, kCheckOk) << c.Case << ": " << result.Output;
        // The added ", ping " fixes the end of the counts, so nothing may stand between the
        // players and the ping.
        EXPECT_EQ(result.Output.rfind(c.Starts + ", ping ", 0), 0u)
            << c.Case << ": " << result.Output;
        // The perfdata must carry the same counts as the text in front of it, so a graph and the
        // status line agree.
        EXPECT_NE(result.Output.find(c.Perfdata), std::string::npos)
            << c.Case << ": " << result.Output;
    }
}

// An option the plugin cannot read is UNKNOWN, with the reason in its own words, never the
// option library's.
TEST(CheckProgram, OptionErrorsAreUnknownInItsOwnWords) {
    // A missing value is reported under the option's long name even where the short one was typed:
    // -t gives --timeout. A near miss such as --hostnme also gets a suggestion, while --foo
    // resembles nothing and gets none.
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"-H", "127.0.0.1", "--foo"}, "unknown option --foo (see --help)"},
        {{"-H", "127.0.0.1", "--hostnme", "x"},
         "unknown option --hostnme: did you mean --hostname? (see --help)"},
        {{"-H", "127.0.0.1", "-t"}, "--timeout needs a value (see --help)"},
        {{"-H", "127.0.0.1", "foo"}, "unexpected argument 'foo' (see --help)"},
    };
    for (const auto& c : cases) {
        const TCheckResult result = RunProgram(c.Args);
        EXPECT_EQ(result.ExitCode, kCheckUnknown) << result.Output;
        // The output is compared whole, so extra lines of usage text after the reason would fail
        // as well.
        EXPECT_EQ(result.Output, std::string("A2S UNKNOWN - ") + c.Says + "\n");
    }
}

// As the monitor runs it: a silent server on Valheim's game port gets the hint, and --game
// valheim without -p asks the query port. Both ports are the games' own, so each is held by the
// test's server, or the test is skipped where something else has it.
TEST(CheckProgram, GamePortsAndTheHint) {
    std::unique_ptr<TFixtureServer> silent;
    std::unique_ptr<TFixtureServer> queries;
    TFixtureInfo valheim;
    valheim.AppId = static_cast<std::uint16_t>(892970 & 0xFFFF);
    valheim.GameId = 892970;
    valheim.Name = "Valheim server";
    try {
        // Both ports are taken before the program first runs. Otherwise another process on the
        // machine could answer in the place of one of these servers.
        silent = std::make_unique<TFixtureServer>(Fixture::Silent(), 2456);
        queries = std::make_unique<TFixtureServer>(Fixture::Answer(MakeModernReply(valheim)), 2457);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "127.0.0.1:2456 or 2457 is taken";
    }
    // With the port given and no --game, the hint can only come from the port number itself.
    const TCheckResult hinted = RunProgram({"-H", "127.0.0.1", "-p", "2456", "-t", "300ms"});
    EXPECT_EQ(hinted.ExitCode, kCheckCritical) << hinted.Output;
    EXPECT_EQ(hinted.Output,
              "A2S CRITICAL - 127.0.0.1:2456: timeout (no answer within 0.3 s; 2456 is Valheim's "
              "game port; its queries are answered on 2457)\n");
    // The program has already ended, so there is nothing to wait for and the time allowed is 0.
    EXPECT_TRUE(silent->WaitForRequests(1, 0)) << "the silent port was asked";

    // Without -p the port comes from the game's entry in the table, its query port 2457 and not
    // its game port 2456.
    const TCheckResult asked = RunProgram({"-H", "127.0.0.1", "--game", "valheim", "-t", "1"});
    EXPECT_EQ(asked.ExitCode, kCheckOk) << asked.Output;
    EXPECT_EQ(asked.Output.rfind("A2S OK - Valheim: Valheim server, de_dust2, 3/16 players, ", 0),
              0u)
        << asked.Output;
    // One request is enough: the server answers the first without a challenge, and an answer that
    // came in time needs no re-send.
    EXPECT_EQ(queries->Requests().size(), 1u);
}

}  // namespace
