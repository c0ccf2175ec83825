// SPDX-License-Identifier: MIT
#include "exporter/ExporterOptions.h"
#include "exporter/ExporterServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds command lines to the exporter's option parser and text to its target-list reader, then
// checks what comes back; no server is started. Parse puts the program name in front of the
// arguments, as a real command line has it, and the result carries either a Config or, when the
// run is to end there, an ExitCode and a Text. Tests that expect success assert Config before they
// dereference it, so a rejected command line stops the test and prints the parser's text.
// ServerOptionsOf takes a parsed configuration one step further, to the HTTP server's options,
// while ReadTargets yields a list of targets or an Error.
TExporterParse Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "ostrevan-exporter");
    return ParseExporterOptions(args);
}

// An empty command line pins the value each of these fields has when its option is left out, so a
// changed default must be changed here too. The suffix of a time field is its unit: TimeoutMs 1000
// is one second, ReadTimeoutS 10 is ten.
TEST(ExporterOptions, SafeDefaults) {
    const TExporterParse parse = Parse({});
    ASSERT_TRUE(parse.Config) << parse.Text;
    const TExporterConfig& config = *parse.Config;
    EXPECT_EQ(config.ListenAddresses, std::vector<std::string>{"127.0.0.1:9917"});
    EXPECT_FALSE(config.SystemdSocket);
    EXPECT_EQ(config.ReadHeaderTimeoutS, 5);
    // The root is held as an empty string, not as "/"; an explicit "/" is reduced to the same form
    // in RoutePrefixAndExternalUrl.
    EXPECT_EQ(config.RoutePrefix, "");
    EXPECT_EQ(config.LinkPrefix, "");
    EXPECT_FALSE(config.ExternalUrl);
    EXPECT_EQ(config.HistoryLimit, 100u);
    EXPECT_TRUE(config.Allow.Empty());
    EXPECT_EQ(config.TimeoutMs, 1000);
    EXPECT_EQ(config.TimeoutOffsetMs, 100);
    EXPECT_EQ(config.MinIntervalMs, 5000);
    EXPECT_EQ(config.MaxProbes, 64);
    EXPECT_EQ(config.MaxPlayerSeries, 128u);
    EXPECT_FALSE(config.Players);
    EXPECT_FALSE(parse.TargetsFile);
    EXPECT_EQ(config.MaxConnections, 512u);
    EXPECT_EQ(config.ReadTimeoutS, 10);
    EXPECT_FALSE(config.WebConfigFile);
    EXPECT_EQ(config.LogLevel, TLogLevel::Info);
    EXPECT_EQ(config.LogFormat, TLogFormat::Logfmt);
}

// The ecosystem's spellings, and the older names that keep working beside them.
TEST(ExporterOptions, EcosystemNamesAndTheirOlderOnes) {
    // Each round swaps both names together and leaves the other options alone. The messages below
    // print the name in use, which tells the rounds apart when one fails.
    for (const auto& [listen, timeout] : std::vector<std::pair<std::string, std::string>>{
             {"--web.listen-address", "--web.read-timeout"}, {"--listen", "--idle-timeout"}}) {
        // The values differ from the defaults (3 against 10 seconds, 64 against 512 connections,
        // debug against info), so an option that was accepted but ignored would fail here.
        const TExporterParse parse =
            Parse({listen, "0.0.0.0:9917", timeout, "3", "--web.config.file", "/etc/web.yml",
                   "--web.max-connections", "64", "--log.level", "debug", "--log.format", "json"});
        ASSERT_TRUE(parse.Config) << listen << ": " << parse.Text;
        EXPECT_EQ(parse.Config->ListenAddresses, std::vector<std::string>{"0.0.0.0:9917"})
            << listen;
        EXPECT_EQ(parse.Config->ReadTimeoutS, 3) << timeout;
        EXPECT_EQ(parse.Config->WebConfigFile, "/etc/web.yml");
        EXPECT_EQ(parse.Config->MaxConnections, 64u);
        EXPECT_EQ(parse.Config->LogLevel, TLogLevel::Debug);
        EXPECT_EQ(parse.Config->LogFormat, TLogFormat::Json);
    }
}

TEST(ExporterOptions, ReadsEveryOption) {
    // --players and --web.systemd-socket are bare flags: the string after each is the next option,
    // not a value. --allow is given twice to show that its values add up.
    const TExporterParse parse = Parse({"--listen",
                                        "[::1]:9000",
                                        "--allow",
                                        "198.51.100.0/24",
                                        "--allow",
                                        "127.0.0.1",
                                        "--timeout",
                                        "2.5",
                                        "--timeout-offset",
                                        "0",
                                        "--min-interval",
                                        "0.25",
                                        "-f",
                                        "list.txt",
                                        "--players",
                                        "--max-player-series",
                                        "3",
                                        "--max-probes",
                                        "8",
                                        "--retries",
                                        "0",
                                        "--idle-timeout",
                                        "2",
                                        "--targets.rate",
                                        "20000",
                                        "--web.systemd-socket",
                                        "--web.read-header-timeout",
                                        "1500ms",
                                        "--history.limit",
                                        "7"});
    ASSERT_TRUE(parse.Config) << parse.Text;
    const TExporterConfig& config = *parse.Config;
    EXPECT_EQ(config.ListenAddresses, std::vector<std::string>{"[::1]:9000"});
    EXPECT_TRUE(config.Allow.Allows(*ParseNetAddress("198.51.100.7")));
    EXPECT_TRUE(config.Allow.Allows(*ParseNetAddress("127.0.0.1")));
    EXPECT_FALSE(config.Allow.Allows(*ParseNetAddress("127.0.0.2")));
    // Bare seconds may have a fraction and are stored as milliseconds: 2.5 becomes 2500, and 0.25
    // below becomes 250.
    EXPECT_EQ(config.TimeoutMs, 2500);
    // Zero is a legal offset, and a legal number of retries below, although UsageErrors shows it
    // refused for --timeout and --max-probes.
    EXPECT_EQ(config.TimeoutOffsetMs, 0);
    EXPECT_EQ(config.MinIntervalMs, 250);
    EXPECT_EQ(parse.TargetsFile, "list.txt");
    EXPECT_TRUE(config.Players);
    EXPECT_EQ(config.MaxPlayerSeries, 3u);
    EXPECT_EQ(config.MaxProbes, 8);
    EXPECT_EQ(config.Retries, 0);
    EXPECT_EQ(config.ReadTimeoutS, 2);
    EXPECT_EQ(config.TargetsRate, 20000);
    EXPECT_TRUE(config.SystemdSocket);
    EXPECT_EQ(config.ReadHeaderTimeoutS, 2);  // whole seconds, rounded up
    EXPECT_EQ(config.HistoryLimit, 7u);
}

// Every --web.listen-address is kept, in order, under either name; :PORT is every address.
TEST(ExporterOptions, EveryListenAddressIsKept) {
    const TExporterParse parse = Parse({"--web.listen-address", "127.0.0.1:9917", "--listen",
                                        "[::1]:9918", "--web.listen-address", ":9919"});
    ASSERT_TRUE(parse.Config) << parse.Text;
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into more macro arguments. One-element lists have no comma and do
    // without. The expected ":9919" also shows that the parser keeps the text and does not expand
    // it.
    EXPECT_EQ(parse.Config->ListenAddresses,
              (std::vector<std::string>{"127.0.0.1:9917", "[::1]:9918", ":9919"}));
}

// The prefix the routes are served under and the one the links carry, as Prometheus derives
// them: the route prefix defaults to the external URL's path, and the links follow the external
// URL where there is one (a proxy that strips its path serves the routes at the root).
TEST(ExporterOptions, RoutePrefixAndExternalUrl) {
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Routes, Links;
    } cases[] = {
        {"None", {}, "", ""},
        {"RootPrefix", {"--web.route-prefix", "/"}, "", ""},
        {"PrefixSlashesTrimmed", {"--web.route-prefix", "/ostrevan/"}, "/ostrevan", "/ostrevan"},
        {"PrefixWithoutSlash",
         {"--web.route-prefix", "a2s/ostrevan"},
         "/a2s/ostrevan",
         "/a2s/ostrevan"},
        {"ExternalPath",
         {"--web.external-url", "https://proxy.example/ostrevan/"},
         "/ostrevan",
         "/ostrevan"},
        {"ExternalWithoutPath", {"--web.external-url", "http://proxy.example:8080"}, "", ""},
        {"ProxyStripsThePath",
         {"--web.external-url", "https://proxy.example/ostrevan", "--web.route-prefix", "/"},
         "",
         "/ostrevan"},
    };
    for (const auto& c : cases) {
        // Parse takes its vector by value, so the program name is inserted into a copy and the
        // const row stays as it is.
        const TExporterParse parse = Parse(c.Args);
        ASSERT_TRUE(parse.Config) << c.Name << ": " << parse.Text;
        EXPECT_EQ(parse.Config->RoutePrefix, c.Routes) << c.Name;
        EXPECT_EQ(parse.Config->LinkPrefix, c.Links) << c.Name;
    }
}

// What the HTTP server is given: every listen address as written (the server reads :PORT as every
// address), systemd's sockets, the time-outs (a head's never past the whole) and the limits.
TEST(ExporterOptions, TheServersOptions) {
    const TExporterParse parse =
        Parse({"--listen", ":9919", "--listen", "127.0.0.1:9917", "--web.read-timeout", "3",
               "--web.max-connections", "64", "--web.config.file", "/etc/web.yml",
               "--web.systemd-socket"});
    ASSERT_TRUE(parse.Config) << parse.Text;
    const THttpServerOptions options = ServerOptionsOf(*parse.Config);
    EXPECT_EQ(options.Listen, (std::vector<std::string>{":9919", "127.0.0.1:9917"}));
    EXPECT_TRUE(options.SystemdSocket);
    EXPECT_EQ(options.ReadTimeout, std::chrono::seconds(3));
    // No head time-out was given, so the configuration still holds 5 seconds; the 3 second read
    // time-out caps it to 3.
    EXPECT_EQ(options.ReadHeaderTimeout, std::chrono::seconds(3));
    EXPECT_EQ(options.MaxConnections, 64u);
    EXPECT_EQ(options.WebConfigFile, "/etc/web.yml");
    // A default-constructed configuration has not been through the parser, so this checks that the
    // defaults live in the struct itself. Its 5 second head time-out is below the 10 second whole
    // and passes unchanged.
    const THttpServerOptions defaults = ServerOptionsOf(TExporterConfig{});
    EXPECT_EQ(defaults.Listen, std::vector<std::string>{"127.0.0.1:9917"});
    EXPECT_FALSE(defaults.SystemdSocket);
    EXPECT_EQ(defaults.ReadHeaderTimeout, std::chrono::seconds(5));
}

// A bare time is seconds; one that says its unit is read in it. The help is the table's, without
// the option library's annotations.
TEST(ExporterOptions, TimesSayTheirUnitAndTheHelpIsPlain) {
    const TExporterParse parse =
        Parse({"--timeout", "750ms", "--min-interval", "1.5s", "--idle-timeout", "2500ms"});
    ASSERT_TRUE(parse.Config) << parse.Text;
    EXPECT_EQ(parse.Config->TimeoutMs, 750);
    EXPECT_EQ(parse.Config->MinIntervalMs, 1500);
    EXPECT_EQ(parse.Config->ReadTimeoutS, 3);  // whole seconds, rounded up
    const std::string help = Parse({"--help"}).Text;
    // The search covers the whole help text and respects case, so a description that used one of
    // these words in capitals would fail as well.
    for (const char* annotation : {"TEXT", "REQUIRED", ":SECONDS", "INT:", "[127"}) {
        EXPECT_EQ(help.find(annotation), std::string::npos) << annotation << " in\n" << help;
    }
}

TEST(ExporterOptions, UsageErrors) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--timeout", "0"},
                                               {"--timeout", "1e3"},
                                               {"--timeout", "0x10"},
                                               {"--timeout", " 5"},
                                               {"--timeout", "-1"},
                                               {"--timeout", "3601"},
                                               {"--timeout", "1."},
                                               {"--min-interval", "five"},
                                               {"--allow", "192.0.2.1/24"},
                                               {"--allow", "example.org"},
                                               {"--max-probes", "0"},
                                               {"--retries", "-1"},
                                               {"--web.max-connections", "1"},
                                               {"--targets.rate", "0"},
                                               {"--log.level", "verbose"},
                                               {"--log.format", "xml"},
                                               {"--timeout", "1.5m"},
                                               {"--idle-timeout", "500ms"},
                                               {"--listen", "localhost:9917"},
                                               {"--listen", ":"},
                                               {"--listen", ":http"},
                                               {"--listen", "127.0.0.1:9917", "--listen", "x"},
                                               {"--web.read-header-timeout", "0"},
                                               {"--web.route-prefix", "/a?b"},
                                               {"--web.route-prefix", "/a b"},
                                               {"--web.external-url", "proxy.example/a"},
                                               {"--web.external-url", "http:///a"},
                                               {"--web.external-url", "ftp://proxy.example/"},
                                               {"--history.limit", "10001"},
                                               {"--history.limit", "-1"},
                                               {"--no-such-option"},
                                               {"stray"}}) {
        const TExporterParse parse = Parse(args);
        // The message reads args[0], so a row added to the table needs at least one string.
        EXPECT_FALSE(parse.Config) << args[0];
        // Config is empty for --help too; the exit code is what tells a usage error from a normal
        // early end.
        EXPECT_EQ(parse.ExitCode, kExporterUsageError) << args[0];
        EXPECT_NE(parse.Text.find("ostrevan-exporter: "), std::string::npos) << parse.Text;
    }
}

// Both flags leave Config empty but set status 0, so a caller must not take a missing Config alone
// for a failure.
TEST(ExporterOptions, HelpAndVersionEndAtOnce) {
    for (const char* flag : {"--help", "--version"}) {
        const TExporterParse parse = Parse({flag});
        EXPECT_FALSE(parse.Config);
        EXPECT_EQ(parse.ExitCode, 0);
        EXPECT_NE(parse.Text.find("ostrevan-exporter"), std::string::npos);
    }
}

TEST(TargetsFile, CommentsBlanksAndDuplicates) {
    const TTargetsRead read = ReadTargets(
        "# game servers\n\n127.0.0.1:27015\r\n  127.0.0.1:27016   # the second\n"
        "\t# an indented comment\n127.0.0.1:27015\ngame.example\n",
        "list.txt");
    ASSERT_EQ(read.Error, "");
    EXPECT_EQ(read.Targets,
              (std::vector<std::string>{"127.0.0.1:27015", "127.0.0.1:27016", "game.example"}));
}

// A server is asked once however its lines write it; the first writing is its label.
TEST(TargetsFile, OneServerWrittenManyWaysIsOneTarget) {
    const TTargetsRead read = ReadTargets(
        "127.0.0.1\n127.0.0.01:27015\n127.1\n[::ffff:127.0.0.1]\n::ffff:7f00:1\n"
        "game.example\nGAME.example.:27015\n[::1]:27015\n::1\n",
        "list.txt");
    ASSERT_EQ(read.Error, "");
    // Labels are not normalized: the first stays without a port and the last keeps its brackets
    // and port, each as first written.
    EXPECT_EQ(read.Targets, (std::vector<std::string>{"127.0.0.1", "game.example", "[::1]:27015"}));
}

TEST(TargetsFile, ABadLineNamesItsPlace) {
    // Port 70000 is above 65535, the highest there is. The good line before it shows that lines
    // are counted from 1.
    const TTargetsRead read = ReadTargets("127.0.0.1\n127.0.0.1:70000\n", "list.txt");
    // rfind with position 0 can match only at the start, so this asks whether the error begins
    // with the list's name and line number.
    EXPECT_EQ(read.Error.rfind("list.txt:2: ", 0), 0u) << read.Error;
    EXPECT_NE(ReadTargetsFile("/nonexistent/list.txt").Error, "");
    // On Linux a directory can be opened for reading although its bytes cannot be read, so it
    // needs an error of its own to be told from an empty file.
    EXPECT_NE(ReadTargetsFile("/tmp").Error.find("is a directory"), std::string::npos)
        << "a folder is no empty list";
}

}  // namespace
