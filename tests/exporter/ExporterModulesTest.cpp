// SPDX-License-Identifier: MIT
// The exporter program's modules (--config.file) as a process: /probe?module=, a Bohemia
// server's mods as metrics, /config, --config.check, and SIGHUP with a bad and a good file.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BlobBuilder.h"
#include "ExporterProcess.h"
#include "HttpClient.h"
#include "ReplyTestData.h"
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

constexpr std::uint32_t kDayZ = 221100;

// An information reply of a server of `appId`: past 16 bits, the id travels in the game id.
std::string InfoOfApp(std::uint32_t appId) {
    TFixtureInfo info;
    info.AppId = static_cast<std::uint16_t>(appId & 0xFFFF);
    if (appId > 0xFFFF) {
        info.GameId = appId;
    }
    return MakeModernReply(info);
}

TFixtureScript RulesServer(std::uint32_t appId, std::string rules) {
    Fixture::TFixtureServe serve;
    serve.Info = InfoOfApp(appId);
    serve.Rules = std::move(rules);
    return Fixture::Serve(serve);
}

// A rules reply of one chunk holding `blob`, escaped.
std::string BlobRules(const std::string& blob) {
    return MakeRulesReply({{"\x01\x01", Escape(blob)}, {"island", "chernarusplus"}});
}

// The fields of a golden blob's `n`-th mod (from 0): its hash to its name.
std::vector<TGoldenBlobField> ModFields(const TGoldenBlob& blob, std::size_t n) {
    std::vector<TGoldenBlobField> fields;
    std::size_t seen = 0;
    for (const TGoldenBlobField& field : blob.Fields) {
        seen += field.Field == TBlobField::ModHash ? 1 : 0;
        if (seen == n + 1 && (fields.empty() ? field.Field == TBlobField::ModHash : true)) {
            fields.push_back(field);
            if (field.Field == TBlobField::ModName) {
                break;
            }
        }
    }
    return fields;
}

// DayZ's golden blob with Arma 3's workshop mod after its two: three mods.
std::string ThreeModBlob() {
    TGoldenBlob blob = kDayZBlob;
    auto count = std::find_if(blob.Fields.begin(), blob.Fields.end(),
                              [](const auto& f) { return f.Field == TBlobField::ModCount; });
    count->Bytes = "\x03";
    const auto signatures = std::find_if(blob.Fields.begin(), blob.Fields.end(), [](const auto& f) {
        return f.Field == TBlobField::SignatureCount;
    });
    const std::vector<TGoldenBlobField> third = ModFields(kArma3Blob, 1);
    blob.Fields.insert(signatures, third.begin(), third.end());
    return blob.Bytes();
}

// Every line of a metrics text that starts with `name` and a brace.
std::set<std::string> SeriesLines(const std::string& text, const std::string& name) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + "{", 0) == 0) {
            lines.insert(line);
        }
    }
    return lines;
}

// A module that asks for the rules gets a Bohemia server's mods, whether the reply's id or the
// module's game says it is one; a blob that cannot be decoded gives no mods at all, and the
// probe's log says why.
TEST(ExporterModules, ABohemiaServersMods) {
    const TWorkFolder work("ostrevan-exporter-mods");
    const TFixtureServer dayz(RulesServer(kDayZ, ReadReplyFile("rules-dayz-blob.bin")));
    const TFixtureServer unnamed(RulesServer(10, ReadReplyFile("rules-dayz-blob.bin")));
    const TFixtureServer threeMods(RulesServer(kDayZ, BlobRules(ThreeModBlob())));
    const TFixtureServer cut(RulesServer(kDayZ, BlobRules(kDayZBlob.Bytes().substr(0, 40))));
    std::ofstream(work.Path / "modules.yml")
        << "modules:\n  dayz:\n    game: dayz\n    rules: true\n"
        << "  rules:\n    rules: true\n  norules:\n    game: dayz\n";
    TChild exporter(ExporterArgs({"--config.file", (work.Path / "modules.yml").string(),
                                  "--max-mod-series", "2"}),
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);

    const std::string namalsk =
        "a2s_mod_info{name=\"Namalsk Island\",workshop_id=\"2289456201\",dlc=\"false\"} 1";
    const std::string livonia =
        "a2s_mod_info{name=\"Livonia DLC\",workshop_id=\"1151700\",dlc=\"true\"} 1";
    struct TCase {
        const char* Name;
        const TFixtureServer& Server;
        const char* Module;  // none: no module parameter
        std::optional<double> Mods;
        std::set<std::string> Series;
        const char* Logs;  // in the debug answer
    };
    for (const TCase& c : std::vector<TCase>{
             {"ByTheRepliesId", dayz, "rules", 2, {namalsk, livonia}, "mods count=2 series=2"},
             {"ByTheModulesGame", unnamed, "dayz", 2, {namalsk, livonia}, "mods count=2"},
             {"NeitherSaysBohemia", unnamed, "rules", std::nullopt, {}, " up=1 duration_seconds="},
             {"CutToMaxModSeries",
              threeMods,
              "dayz",
              3,
              {namalsk, livonia},
              "mods count=3 series=2"},
             {"BlobCut",
              cut,
              "dayz",
              std::nullopt,
              {},
              "mods not decoded: a length runs past the end (field=mod_name offset=38)"},
             {"RulesNotAsked", dayz, "norules", std::nullopt, {}, " up=1 duration_seconds="},
             {"NoModule", dayz, nullptr, std::nullopt, {}, " up=1 duration_seconds="},
         }) {
        const std::string path = std::string("/probe?target=") + At(c.Server.Port()) +
                                 (c.Module ? std::string("&module=") + c.Module : "");
        const THttpAnswer answer = HttpGet(port, path, 5000);
        ASSERT_EQ(answer.Status, 200) << c.Name << ": " << answer.Body;
        EXPECT_EQ(SampleOf(answer.Body, "a2s_mods"), c.Mods) << c.Name << ": " << answer.Body;
        EXPECT_EQ(SeriesLines(answer.Body, "a2s_mod_info"), c.Series) << c.Name;
        EXPECT_EQ(TestPromtool(answer.Body), "") << c.Name;
        // With a module, the table's name where it knows the id; without, the answer of old.
        const bool named = &c.Server != &unnamed && c.Module;
        EXPECT_EQ(answer.Body.find("game_name=\"DayZ\"") != std::string::npos, named)
            << c.Name << ": " << answer.Body;
        const THttpAnswer debug = HttpGet(port, path + "&debug=true", 5000);
        EXPECT_NE(debug.Body.find(c.Logs), std::string::npos) << c.Name << ": " << debug.Body;
        const bool askedRules = c.Module && std::string(c.Module) != "norules";
        EXPECT_EQ(debug.Body.find(" question=rules ") != std::string::npos, askedRules) << c.Name;
    }
}

// At --log.level debug the log has one line a probe: its target, module, result and duration;
// at info, none.
TEST(ExporterLog, OneDebugLineAProbe) {
    const TWorkFolder work("ostrevan-exporter-debug-log");
    const TFixtureServer answering(Fixture::Answer(MakeOldReply({})));
    const fs::path file = work.Path / "modules.yml";
    std::ofstream(file) << "modules:\n  here:\n    timeout: 300ms\n";
    for (const char* level : {"debug", "info"}) {
        const fs::path log = work.Path / (std::string(level) + ".log");
        TChild exporter(ExporterArgs({"--config.file", file.string(), "--log.level", level}), log);
        const std::uint16_t port = StartedPort(exporter);
        EXPECT_EQ(HttpGet(port, "/probe?module=here&target=" + At(answering.Port()), 5000).Status,
                  200);
        EXPECT_EQ(HttpGet(port, "/probe?target=" + At(UnusedLoopbackPort()), 5000).Status, 200);
        exporter.Signal(SIGTERM);
        ASSERT_EQ(exporter.WaitExit(10000), 0);
        const std::string text = FileText(log);
        const bool debug = std::string(level) == "debug";
        EXPECT_EQ(text.find(" level=debug msg=probe target=" + At(answering.Port()) +
                            " module=here result=up duration_seconds=") != std::string::npos,
                  debug)
            << level << ":\n"
            << text;
        EXPECT_EQ(text.find(" module=\"\" result=refused duration_seconds=") != std::string::npos,
                  debug)
            << level << ":\n"
            << text;
    }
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
              "module=here timeout_seconds=0.300"},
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
             {"ShippedExample", {"--config.file", OSTREVAN_MODULES_EXAMPLE}, 0, "good"},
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

// An option the program cannot read ends its start with status 2 and the reason in its own
// words, never the option library's.
TEST(ExporterProgram, OptionErrorsInItsOwnWords) {
    const TWorkFolder work("ostrevan-exporter-option-errors");
    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"--foo"}, "unknown option --foo (see --help)"},
        {{"--web.listen-adress", "127.0.0.1:0"},
         "unknown option --web.listen-adress: did you mean --web.listen-address? (see --help)"},
        {{"--timeout"}, "--timeout needs a value (see --help)"},
        {{"foo"}, "unexpected argument 'foo' (see --help)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {OSTREVAN_EXPORTER_EXE};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TChild exporter(args, work.Path / "exporter.log");
        EXPECT_EQ(exporter.WaitExit(5000), 2) << c.Says;
        EXPECT_EQ(FileText(work.Path / "exporter.log"),
                  std::string("ostrevan-exporter: ") + c.Says + "\n");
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

// A server silent on a game's game port, whose queries go to another port, is down as any other,
// and its log and its entry among the recent probes say where its queries go: one line a game
// where games share the port. Each port is held by a socket of the test's own that never
// answers; a port something else holds skips its row.
TEST(ExporterHint, ASilentGamePortSaysWhereItsQueriesGo) {
    const TWorkFolder work("ostrevan-exporter-hint");
    TChild exporter(ExporterArgs({}), work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    const TFixtureServer elsewhere(Fixture::Silent());
    struct TCase {
        const char* Name;
        std::uint16_t Port;  // 0: a port of the system's choosing
        std::vector<std::string> Hints;
    };
    for (const TCase& c : std::vector<TCase>{
             {"Valheim", 2456, {"2456 is Valheim's game port; its queries are answered on 2457"}},
             {"SharedByTwo",
              2302,
              {"2302 is DayZ's game port; its queries are answered on 27016",
               "2302 is Arma 3's game port; its queries are answered on 2303"}},
             {"NoGamesPort", 0, {}},
         }) {
        std::unique_ptr<TFixtureServer> held;
        if (c.Port != 0) {
            try {
                held = std::make_unique<TFixtureServer>(Fixture::Silent(), c.Port);
            } catch (const std::runtime_error& error) {
                std::cout << "[ skipped  ] " << c.Name << ": " << error.what() << "\n";
                continue;
            }
        }
        const std::uint16_t silent = held ? held->Port() : elsewhere.Port();
        const THttpAnswer debug = HttpGet(port, "/probe?debug=true&target=" + At(silent), 5000);
        EXPECT_NE(debug.Body.find("a2s_up 0"), std::string::npos) << c.Name << debug.Body;
        EXPECT_NE(debug.Body.find("a2s_error{code=\"timeout\"} 1"), std::string::npos)
            << c.Name << debug.Body;
        const std::string index = HttpGet(port, "/", 5000).Body;
        const std::string newest = index.substr(index.find("<td>" + At(silent)));
        for (const std::string& hint : c.Hints) {
            EXPECT_NE(debug.Body.find(" msg=\"hint: " + hint + "\" target="), std::string::npos)
                << c.Name << ": " << debug.Body;
            std::string html = hint;  // as the page writes it
            for (std::size_t at; (at = html.find('\'')) != std::string::npos;) {
                html.replace(at, 1, "&#39;");
            }
            EXPECT_NE(newest.find(html), std::string::npos) << c.Name << ": " << index;
        }
        EXPECT_EQ(c.Hints.empty(), debug.Body.find("hint:") == std::string::npos)
            << c.Name << ": " << debug.Body;
        const THttpAnswer metrics = HttpGet(port, "/probe?target=" + At(silent), 5000);
        EXPECT_EQ(metrics.Body.find("hint"), std::string::npos) << "metrics stay as they are";
    }
}
