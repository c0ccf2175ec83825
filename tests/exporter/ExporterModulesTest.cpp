// SPDX-License-Identifier: MIT
// The exporter program's modules (--config.file) as a process: /probe?module=, /config,
// --config.check, and SIGHUP with a bad and a good file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ExporterProcess.h"
#include "HttpClient.h"
#include "TestPromtool.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

// An exporter that probes loopback, with these arguments after its own.
std::vector<std::string> ExporterArgs(std::vector<std::string> more) {
    std::vector<std::string> args = {OSTREVAN_EXPORTER_EXE,
                                     "--web.listen-address",
                                     "127.0.0.1:0",
                                     "--allow",
                                     "127.0.0.0/8",
                                     "--timeout",
                                     "0.5"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A module for each of a probe's settings: a target without a port goes to the module's.
TEST(ExporterModules, AModuleSetsTheProbe) {
    const TWorkFolder work("ostrevan-exporter-modules");
    const TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    const fs::path file = work.Path / "modules.yml";
    const std::string text = "modules:\n  here:\n    port: " + std::to_string(answering.Port()) +
                             "\n    timeout: 300ms\n  plain:\n";
    std::ofstream(file) << text;
    TChild exporter(ExporterArgs({"--config.file", file.string()}), work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);

    struct TCase {
        const char* Name;
        std::string Path;
        int Status;
        const char* Says;  // in the body
    };
    for (const TCase& c : std::vector<TCase>{
             {"ModulePort", "/probe?module=here&target=127.0.0.1", 200, "a2s_up 1"},
             {"ModuleTimeInTheLog", "/probe?module=here&target=127.0.0.1&debug=true", 200,
              "module=here timeout=0.300"},
             {"PortGivenWins", "/probe?module=plain&target=" + At(answering.Port()), 200,
              "a2s_up 1"},
             {"NoModuleAsToday", "/probe?target=" + At(answering.Port()), 200, "a2s_up 1"},
             {"UnknownModule", "/probe?module=nowhere&target=127.0.0.1", 400,
              "unknown module 'nowhere'"},
             {"EmptyModule", "/probe?module=&target=127.0.0.1", 400, "unknown module ''"},
             {"ConfigPage", "/config", 200, "    timeout: 300ms\n"},
         }) {
        const THttpAnswer answer = HttpGet(port, c.Path, 5000);
        EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
        EXPECT_NE(answer.Body.find(c.Says), std::string::npos) << c.Name << ": " << answer.Body;
        if (c.Status == 200 && c.Path.starts_with("/probe") &&
            c.Path.find("debug") == std::string::npos) {
            EXPECT_EQ(TestPromtool(answer.Body), "") << c.Name;
        }
    }
    EXPECT_EQ(HttpGet(port, "/config", 5000).Body, text) << "the file as loaded";

    // Without a module file, every module is unknown.
    TChild bare(ExporterArgs({}), work.Path / "bare.log");
    const THttpAnswer unknown =
        HttpGet(StartedPort(bare), "/probe?module=here&target=127.0.0.1", 5000);
    EXPECT_EQ(unknown.Status, 400);
    EXPECT_NE(unknown.Body.find("no --config.file"), std::string::npos) << unknown.Body;
}

// --config.check reads what the start would read, and ends: 0 and what it checked, or 2 and
// the reason; a FIFO is refused without waiting for a writer.
TEST(ExporterModules, ConfigCheck) {
    const TWorkFolder work("ostrevan-exporter-config-check");
    std::ofstream(work.Path / "good.yml") << "modules:\n  dayz:\n    game: dayz\n    rules: true\n";
    std::ofstream(work.Path / "bad.yml") << "modules:\n  dayz:\n    game: dayz\n    retries: 11\n";
    std::ofstream(work.Path / "targets.txt") << "127.0.0.1:70000\n";
    ASSERT_EQ(::mkfifo((work.Path / "fifo.yml").c_str(), 0600), 0);
    const std::string good = (work.Path / "good.yml").string();
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        const char* Says;  // on standard output for 0, else on standard error
    };
    for (const TCase& c : std::vector<TCase>{
             {"Good", {"--config.file", good}, 0, "good"},
             {"BadValue",
              {"--config.file", (work.Path / "bad.yml").string()},
              2,
              "bad.yml:4: module dayz: retries: '11' is not a whole number from 0 to 10"},
             {"Fifo",
              {"--config.file", (work.Path / "fifo.yml").string()},
              2,
              "not a regular file"},
             {"Missing", {"--config.file", (work.Path / "none.yml").string()}, 2, "cannot read"},
             {"BadTargetsBeside",
              {"--config.file", good, "-f", (work.Path / "targets.txt").string()},
              2,
              "targets.txt:1"},
         }) {
        std::vector<std::string> args = ExporterArgs(c.Args);
        args.emplace_back("--config.check");
        TChild check(args, work.Path / "check.log");
        const std::string out = check.FirstLine(5000);
        EXPECT_EQ(check.WaitExit(5000), c.Status) << c.Name;
        const std::string said = c.Status == 0 ? out : FileText(work.Path / "check.log");
        EXPECT_NE(said.find(c.Says), std::string::npos) << c.Name << ": " << said;
        if (c.Status != 0) {
            EXPECT_EQ(out.find("listening"), std::string::npos) << c.Name << ": " << out;
        }
    }
}

// SIGHUP reads the module file again: a bad one keeps the modules in effect, a good one
// replaces them.
TEST(ExporterModules, SighupKeepsTheOldModulesOnABadFile) {
    const TWorkFolder work("ostrevan-exporter-modules-reload");
    const TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    const fs::path file = work.Path / "modules.yml";
    std::ofstream(file) << "modules:\n  first:\n";
    TChild exporter(ExporterArgs({"--config.file", file.string()}), work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    const auto statusOf = [&](const char* module) {
        return HttpGet(port,
                       std::string("/probe?module=") + module + "&target=" + At(answering.Port()),
                       5000)
            .Status;
    };
    // Each SIGHUP is seen in the reload metric; the reload runs off the signal's thread.
    const auto reloaded = [&](double successful) {
        const auto deadline = TClock::now() + std::chrono::seconds(10);
        std::optional<double> seen;
        while (TClock::now() < deadline) {
            seen = SampleOf(HttpGet(port, "/metrics", 5000).Body,
                            "ostrevan_exporter_config_last_reload_successful");
            if (seen == successful) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return seen;
    };
    std::ofstream(file, std::ios::trunc) << "modules:\n  second:\n    colour: red\n";
    exporter.Signal(SIGHUP);
    EXPECT_EQ(reloaded(0), 0.0);
    EXPECT_EQ(statusOf("first"), 200) << "the old modules keep serving";
    EXPECT_EQ(statusOf("second"), 400);
    EXPECT_NE(FileText(work.Path / "exporter.log").find("modules.yml:3: module second"),
              std::string::npos);

    const std::string good = "modules:\n  second:\n    retries: 0\n";
    std::ofstream(file, std::ios::trunc) << good;
    exporter.Signal(SIGHUP);
    EXPECT_EQ(reloaded(1), 1.0);
    EXPECT_EQ(statusOf("second"), 200);
    EXPECT_EQ(statusOf("first"), 400);
    EXPECT_EQ(HttpGet(port, "/config", 5000).Body, good);
}

}  // namespace
