// SPDX-License-Identifier: MIT
// ostrevan-query run as a child process against fixture servers on 127.0.0.1: one table of
// command lines, each with the output, the exit status and what reached the servers.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FixtureServer.h"
#include "ReplyWriter.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono;

// Ends the child when it has not ended by then: far beyond the time-outs of the table.
constexpr auto kChildDeadline = 20s;

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs the program with `args`, `input` on its standard input; every wait is bounded.
TRun RunProgram(const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> argv0 = {OSTREVAN_QUERY_EXE};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv0) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, OSTREVAN_QUERY_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    TRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return run;
    }
    // Small inputs only: they fit the pipe, so writing all first cannot stall the child.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        ADD_FAILURE() << "write to the child: " << std::strerror(errno);
    }
    close(in[1]);

    const auto deadline = steady_clock::now() + kChildDeadline;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    int open = 2;
    while (open > 0) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            ADD_FAILURE() << "the program did not end within " << kChildDeadline.count() << " s";
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[65536];
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// The ping differs from run to run: "Пинг: " digits "." two digits " мс".
std::string SteadyPing(const std::string& line) {
    const std::string_view prefix = "Пинг: ";
    const std::string_view suffix = " мс";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) {
        return line;
    }
    const std::string_view number =
        std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    const std::size_t dot = number.find('.');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const bool steady = dot != std::string_view::npos && digits(number.substr(0, dot)) &&
                        number.size() - dot - 1 == 2 && digits(number.substr(dot + 1));
    return steady ? "Пинг: * мс" : line;
}

// The servers of the table, each on a port the system picked: {A} answers with an older 'm'
// reply, {C} challenges and then answers with a current 'I' reply that names another game port,
// {S} splits every answer into three fragments, {Q} never answers, {R} is a closed port.
struct TServers {
    TServers()
        : answer(Fixture::Serve({MakeOldReply({}), MakePlayersReply(SamplePlayers()),
                                 MakeRulesReply(SampleRules())})),
          challenge(Fixture::Serve({CurrentReply(), MakePlayersReply(SamplePlayers()),
                                    MakeRulesReply(SampleRules()), true})),
          split(Fixture::Serve({CurrentReply(), MakePlayersReply(SamplePlayers()),
                                MakeRulesReply(SampleRules()), true, 3})),
          silent(Fixture::Silent()),
          refusedPort(UnusedLoopbackPort()) {}

    static std::string CurrentReply() {
        TFixtureInfo info;
        info.Name = "Сервер «Север»";
        info.GamePort = 27099;
        return MakeModernReply(info);
    }

    std::string Expand(std::string text) const {
        const std::pair<const char*, std::string> names[] = {
            {"{A}", "127.0.0.1:" + std::to_string(answer.Port())},
            {"{C}", "127.0.0.1:" + std::to_string(challenge.Port())},
            {"{S}", "127.0.0.1:" + std::to_string(split.Port())},
            {"{Q}", "127.0.0.1:" + std::to_string(silent.Port())},
            {"{R}", "127.0.0.1:" + std::to_string(refusedPort)},
            {"{A.port}", std::to_string(answer.Port())},
        };
        for (const auto& [name, value] : names) {
            for (std::size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + value.size())) {
                text.replace(at, std::strlen(name), value);
            }
        }
        return text;
    }

    std::size_t Requests() const {
        return answer.Requests().size() + challenge.Requests().size() + split.Requests().size() +
               silent.Requests().size();
    }

    TFixtureServer answer;
    TFixtureServer challenge;
    TFixtureServer split;
    TFixtureServer silent;
    std::uint16_t refusedPort;
};

using TJsonCheck = std::function<void(const std::vector<json>& objects)>;

struct TCliCase {
    const char* Name;
    std::vector<std::string> Args;
    int ExitCode;
    // Standard output line by line ("Пинг: * мс" for any ping); unchecked when empty and a JSON
    // check is given.
    std::vector<std::string> Out;
    TJsonCheck Json = nullptr;
    std::string ErrContains = {};  // empty: standard error must be empty
    std::string Input = {};
};

void PrintTo(const TCliCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::vector<std::string> kOldReport = {
    "IP адрес сервера: 127.0.0.1:27015",  // as the 'm' reply says
    "Название сервера: Остреван: пробный сервер",
    "Текущая карта: de_dust2",
    "Директория игры: cstrike",
    "Описание: Counter-Strike",
    "Кол-во игроков на сервере: 3",
    "Максимальное кол-во игроков: 16",
    "Пинг: * мс",
    "Кол-во ботов: 0",
    "Пароль: нет",
    "Античит: есть",
    "Тип сервера: выделенный",
    "Система: Linux",
};

std::vector<std::string> CurrentReport(const std::string& address) {
    return {
        "IP адрес сервера: " + address,  // the 'I' reply has none: the queried one
        "Название сервера: Сервер «Север»",
        "Текущая карта: de_dust2",
        "Директория игры: cstrike",
        "Описание: Counter-Strike",
        "Кол-во игроков на сервере: 3",
        "Максимальное кол-во игроков: 16",
        "Пинг: * мс",
        "Кол-во ботов: 0",
        "Пароль: нет",
        "Античит: есть",
        "Версия: 1.0 build 7",
        "Тип сервера: выделенный",
        "Система: Linux",
        "Игровой порт: 27099",
    };
}

const std::vector<std::string> kPlayersAndRules = {
    "Игроки: 3",
    "  Игрок | счёт: 12 | в игре: 0:12:34",
    "  sniper | счёт: 30 | в игре: 0:30:20",
    "  newcomer | счёт: 0 | в игре: 0:00:41",
    "Правила: 4",
    "  mp_friendlyfire = 0",
    "  mp_timelimit = 30",
    "  sv_gravity = 800",
    "  sv_password = 0",
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<std::string> Unavailable(const std::string& address, const std::string& cause) {
    return {"Сервер недоступен!!!", "Адрес: " + address, "Причина: " + cause};
}

const std::string kBlank;
const std::string kHugeAddress(100 * 1024, 'a');

// Each JSON object's error code, in order ("" for an answered server).
TJsonCheck ErrorCodes(std::vector<std::string> codes) {
    return [codes](const std::vector<json>& objects) {
        ASSERT_EQ(objects.size(), codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const json& object = objects[i];
            if (codes[i].empty()) {
                EXPECT_FALSE(object.contains("error")) << object.dump();
                EXPECT_TRUE(object.at("ping_ms").is_number_float()) << object.dump();
            } else {
                EXPECT_EQ(object.at("error").at("code"), codes[i]) << object.dump();
                EXPECT_TRUE(object.at("error").at("message").is_string());
                EXPECT_FALSE(object.contains("ping_ms"));
                EXPECT_FALSE(object.contains("name"));
            }
            EXPECT_TRUE(object.at("target").is_string());
        }
    };
}

const TCliCase kCases[] = {
    {"OldReplyShowsTheWindowsLinesThenTheRest", {"{A}"}, 0, kOldReport},
    {"ChallengedCurrentReplyWithAnotherGamePort", {"{C}"}, 0, CurrentReport("{C}")},
    {"PlayersAndRulesAfterTheReport", {"-p", "-r", "{A}"}, 0, Join({kOldReport, kPlayersAndRules})},
    {"SplitAnswersAreJoined",
     {"--players", "--rules", "{S}"},
     0,
     Join({CurrentReport("{S}"), kPlayersAndRules})},
    {"LocalhostIsLookedUp", {"localhost:{A.port}"}, 0, kOldReport},
    {"ServersInTheOrderGivenEachWithItsCause",
     {"-t", "300", "{Q}", "{A}", "{R}", "{C}"},
     1,
     Join({Unavailable("{Q}", "сервер не ответил за 300 мс"),
           {kBlank},
           kOldReport,
           {kBlank},
           Unavailable("{R}", "порт сервера закрыт"),
           {kBlank},
           CurrentReport("{C}")})},
    {"RetriesAreCountedInTheCause",
     {"-t", "100", "--retries", "2", "{Q}"},
     1,
     Unavailable("{Q}", "сервер не ответил ни на один из 3 запросов (по 100 мс)")},
    {"JsonLinesWithEveryKindOfServer",
     {"-j", "-t", "300", "-p", "{A}", "{C}", "{S}", "{Q}", "{R}"},
     1,
     {},
     ErrorCodes({"", "", "", "timeout", "refused"})},
    {"JsonFieldsAndTypes",
     {"--json", "-p", "-r", "{C}"},
     0,
     {},
     [](const std::vector<json>& objects) {
         ASSERT_EQ(objects.size(), 1u);
         const json& o = objects[0];
         for (const char* key : {"target", "address", "reply_type", "name", "map", "folder", "game",
                                 "version", "server_type", "environment"}) {
             EXPECT_TRUE(o.at(key).is_string()) << key;
         }
         for (const char* key : {"protocol", "app_id", "players", "max_players", "bots",
                                 "extra_data_flag", "game_port"}) {
             EXPECT_TRUE(o.at(key).is_number_unsigned()) << key;
         }
         for (const char* key : {"password", "anti_cheat"}) {
             EXPECT_TRUE(o.at(key).is_boolean()) << key;
         }
         EXPECT_EQ(o.at("name"), "Сервер «Север»");
         EXPECT_EQ(o.at("game_port"), 27099);
         EXPECT_EQ(o.at("reply_type"), "I");
         EXPECT_EQ(o.at("server_type"), "dedicated");
         EXPECT_FALSE(o.contains("server_address"));  // the 'I' reply has none
         EXPECT_FALSE(o.contains("steam_id"));        // its flag bit is not set
         EXPECT_GT(o.at("ping_ms").get<double>(), 0.0);
         const json& players = o.at("player_list");
         EXPECT_EQ(players.at("declared_count"), 3);
         EXPECT_EQ(players.at("cut_short"), false);
         ASSERT_EQ(players.at("list").size(), 3u);
         EXPECT_EQ(players.at("list")[0].at("name"), "Игрок");
         EXPECT_TRUE(players.at("list")[0].at("score").is_number_integer());
         EXPECT_TRUE(players.at("list")[0].at("duration_s").is_number_float());
         const json& rules = o.at("rule_list");
         ASSERT_EQ(rules.at("list").size(), 4u);
         EXPECT_EQ(rules.at("list")[2], (json{{"name", "sv_gravity"}, {"value", "800"}}));
     }},
    {"AddressesFromStandardInput",
     {"-f", "-"},
     1,
     Join({kOldReport, {kBlank}, Unavailable("{R}", "порт сервера закрыт")}),
     nullptr,
     "",
     "# the servers to watch\n\n   \n  {A}  \r\n\t# {Q}\n{R}\n"},
    {"BadPortTextIsThatServersFailure",
     {"127.0.0.1:abc", "{A}", "127.0.0.1:70000"},
     1,
     Join({Unavailable("127.0.0.1:abc", "неверный порт: ''abc'' is not a valid integer value"),
           {kBlank},
           kOldReport,
           {kBlank},
           Unavailable(
               "127.0.0.1:70000",
               "неверный порт: Недопустимый номер порта: 70000 (допустимо от 0 до 65535)")})},
    {"CyrillicHostIsNotFound",
     {"-j", "сервер.рф:27015", "{A}"},
     1,
     {},
     ErrorCodes({"host_not_found", ""})},
    {"HugeAddressIsNotFoundAndShownCut",
     {kHugeAddress},
     1,
     Unavailable(std::string(96, 'a') + "...", "имя сервера не найдено")},
    {"NulAndBrokenBytesInAFileLine",
     {"-j", "-f", "-"},
     1,
     {},
     [](const std::vector<json>& objects) {
         ASSERT_EQ(objects.size(), 3u);
         EXPECT_EQ(objects[0].at("error").at("code"), "bad_address");
         EXPECT_EQ(objects[1].at("error").at("code"), "host_not_found");
         EXPECT_EQ(objects[2].at("error").at("code"), "bad_port");
     },
     "",
     std::string("127.0.0.1\0:1\n", 13) + "\xFF\xFE\xC0:27015\n127.0.0.1:\x01\x9F\n"},
    {"Version", {"--version"}, 0, {"ostrevan-query " OSTREVAN_VERSION}},
    {"UnknownOptionIsAUsageError", {"--bogus", "{A}"}, 2, {}, nullptr, "--bogus"},
    {"NoServerIsAUsageError", {"-p"}, 2, {}, nullptr, "no server given"},
    {"TimeoutMustBeANumber", {"-t", "soon", "{A}"}, 2, {}, nullptr, "--timeout"},
    {"TimeoutMustBePositive", {"-t", "0", "{A}"}, 2, {}, nullptr, "--timeout"},
    {"MissingFileIsAUsageErrorAndNothingIsSent",
     {"{A}", "-f", "/nonexistent/servers.txt"},
     2,
     {},
     nullptr,
     "cannot open /nonexistent/servers.txt"},
    {"FolderAsFileIsAUsageError", {"-f", "/", "{A}"}, 2, {}, nullptr, "cannot read /"},
};

class QueryProgram : public ::testing::TestWithParam<TCliCase> {
protected:
    static void SetUpTestSuite() { servers_ = new TServers; }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }
    static TServers* servers_;
};

TServers* QueryProgram::servers_ = nullptr;

TEST_P(QueryProgram, Runs) {
    const TCliCase& c = GetParam();
    TServers& servers = *servers_;
    std::vector<std::string> args;
    for (const std::string& arg : c.Args) {
        args.push_back(servers.Expand(arg));
    }
    const std::size_t requestsBefore = servers.Requests();
    const TRun run = RunProgram(args, servers.Expand(c.Input));

    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    if (c.ErrContains.empty()) {
        EXPECT_EQ(run.Err, "");
    } else {
        EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    if (c.ExitCode == 2) {
        EXPECT_EQ(servers.Requests(), requestsBefore) << "a usage error sent a query";
    }
    if (!c.Out.empty() || !c.Json) {
        std::vector<std::string> expected;
        for (const std::string& line : c.Out) {
            expected.push_back(servers.Expand(line));
        }
        std::vector<std::string> actual;
        for (const std::string& line : Lines(run.Out)) {
            actual.push_back(SteadyPing(line));
        }
        EXPECT_EQ(actual, expected);
    }
    if (c.Json) {
        std::vector<json> objects;
        for (const std::string& line : Lines(run.Out)) {
            // Throws, and so fails the test, on anything but one whole JSON object a line.
            objects.push_back(json::parse(line));
            EXPECT_TRUE(objects.back().is_object());
        }
        c.Json(objects);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QueryProgram, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCliCase>& row) {
                             return std::string(row.param.Name);
                         });

// The help names every option, and the addresses' form.
TEST(QueryProgramHelp, NamesEveryOption) {
    const TRun run = RunProgram({"--help"}, "");
    EXPECT_EQ(run.ExitCode, 0);
    for (const char* option : {"ADDRESS[:PORT]", "-f,--file", "-p,--players", "-r,--rules",
                               "-j,--json", "-t,--timeout", "--retries", "--help", "--version"}) {
        EXPECT_NE(run.Out.find(option), std::string::npos) << option << " in\n" << run.Out;
    }
}

// With no port, 27015: asked of a server of the test's own there, when that port is free.
TEST(QueryProgramPort, DefaultsTo27015) {
    std::unique_ptr<TFixtureServer> server;
    try {
        server = std::make_unique<TFixtureServer>(Fixture::Answer(MakeOldReply({})), 27015);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "127.0.0.1:27015 is taken on this machine";
    }
    const TRun run = RunProgram({"-j", "127.0.0.1"}, "");
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const json object = json::parse(run.Out);
    EXPECT_EQ(object.at("address"), "127.0.0.1:27015");
    EXPECT_EQ(server->Requests().size(), 1u);
}

}  // namespace
