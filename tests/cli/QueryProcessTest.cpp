// SPDX-License-Identifier: MIT
// ostrevan-query as a child process: its exit status and messages when its standard output is
// closed or full, its quiet end by SIGPIPE in a broken pipe, and when a stop signal comes. Fixture
// servers on 127.0.0.1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono;

// Ends the child when it has not ended by then: far beyond the time-outs here.
constexpr auto kChildDeadline = 20s;

enum class TStdout {
    Pipe,        // read by the test
    Closed,      // no descriptor 1 at all
    DevFull,     // every write fails: no space left
    BrokenPipe,  // a pipe whose reading end is gone
    Unread,      // a pipe that the test never reads
};

struct TRun {
    int ExitCode = -1;  // 128 + the signal that ended it
    bool Signalled = false;
    std::string Out;
    std::string Err;
};

// Signals for the child: each sent once the child's output has this many lines (a stop asked
// in the middle of a run) or, with 0, once it has started.
struct TSignalPlan {
    std::vector<int> Signals;
    std::size_t AfterLines = 0;
    milliseconds Gap{200};  // between two signals
};

class TChild {
public:
    // Standard input is /dev/null, the file `inputPath`, or the descriptor `inputFd`.
    TChild(const std::vector<std::string>& args, TStdout mode,
           const std::string& inputPath = "/dev/null", int inputFd = -1) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe(err) != 0 ||
            (mode != TStdout::Closed && mode != TStdout::DevFull && pipe(out) != 0)) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inputFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
        }
        switch (mode) {
            case TStdout::Closed:
                posix_spawn_file_actions_addclose(&actions, 1);
                break;
            case TStdout::DevFull:
                posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
                break;
            default:
                posix_spawn_file_actions_adddup2(&actions, out[1], 1);
                break;
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (const int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                posix_spawn_file_actions_addclose(&actions, fd);
            }
        }
        if (mode == TStdout::BrokenPipe) {
            close(out[0]);  // before the child writes: its first write finds no reader
            out[0] = -1;
        }
        std::vector<std::string> argv0 = {OSTREVAN_QUERY_EXE};
        argv0.insert(argv0.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(argv0.size() + 1);
        for (std::string& arg : argv0) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, OSTREVAN_QUERY_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (const int fd : {out[1], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (spawned != 0) {
            ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
            pid_ = -1;
        }
        outFd_ = mode == TStdout::Unread ? -1 : out[0];
        unreadFd_ = mode == TStdout::Unread ? out[0] : -1;
        errFd_ = err[0];
    }

    ~TChild() {
        for (const int fd : {outFd_, errFd_, unreadFd_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads both streams to their end, sending the planned signals on the way; with
    // `closeAfterLines`, closes its end of the output once that many lines came (as `head` does).
    TRun Wait(const TSignalPlan& plan = {}, std::size_t closeAfterLines = 0) {
        TRun run;
        const auto deadline = steady_clock::now() + kChildDeadline;
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        std::string* sinks[2] = {&run.Out, &run.Err};
        std::size_t sent = 0;
        auto nextSignal = steady_clock::now();
        int open = (outFd_ >= 0) + (errFd_ >= 0);
        while (open > 0) {
            const auto now = steady_clock::now();
            if (now >= deadline) {
                ADD_FAILURE() << "the program did not end within " << kChildDeadline.count()
                              << " s";
                break;
            }
            const bool due = sent < plan.Signals.size() && now >= nextSignal &&
                             static_cast<std::size_t>(std::count(run.Out.begin(), run.Out.end(),
                                                                 '\n')) >= plan.AfterLines;
            if (due) {
                kill(pid_, plan.Signals[sent++]);
                nextSignal = now + plan.Gap;
            }
            const int wait = sent < plan.Signals.size() ? 10 : 100;
            if (poll(fds, 2, wait) < 0 && errno != EINTR) {
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                    char buffer[65536];
                    const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                    if (got > 0) {
                        sinks[i]->append(buffer, static_cast<std::size_t>(got));
                    }
                    const bool enough =
                        i == 0 && closeAfterLines > 0 &&
                        static_cast<std::size_t>(
                            std::count(run.Out.begin(), run.Out.end(), '\n')) >= closeAfterLines;
                    if (got <= 0 || enough) {
                        close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
        }
        outFd_ = errFd_ = -1;
        for (const pollfd& fd : fds) {
            if (fd.fd >= 0) {
                close(fd.fd);
            }
        }
        // Signals still due once the streams ended (the unread pipe: only the error stream).
        while (sent < plan.Signals.size()) {
            std::this_thread::sleep_for(plan.Gap);
            kill(pid_, plan.Signals[sent++]);
        }
        run.ExitCode = Reap(deadline, run.Signalled);
        return run;
    }

    // Whether the child is still running after `wait`.
    bool RunsAfter(milliseconds wait) {
        std::this_thread::sleep_for(wait);
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    pid_t Pid() const { return pid_; }

private:
    int Reap(steady_clock::time_point deadline, bool& signalled) {
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the program did not end";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        signalled = WIFSIGNALED(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int unreadFd_ = -1;
};

std::string Address(const TFixtureServer& server) {
    return "127.0.0.1:" + std::to_string(server.Port());
}

class QueryProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        answer_ = new TFixtureServer(Fixture::Answer(MakeOldReply({})));
        silent_ = new TFixtureServer(Fixture::Silent());
    }
    static void TearDownTestSuite() {
        delete answer_;
        delete silent_;
    }
    static TFixtureServer* answer_;
    static TFixtureServer* silent_;
};

TFixtureServer* QueryProcess::answer_ = nullptr;
TFixtureServer* QueryProcess::silent_ = nullptr;

// Output that cannot be written is status 3 with its reason, never a silent success.
TEST_F(QueryProcess, UnwritableOutputIsStatusThreeWithItsReason) {
    const std::tuple<const char*, TStdout, const char*> cases[] = {
        {"closed", TStdout::Closed, "вывод не записан: стандартный вывод закрыт"},
        {"/dev/full", TStdout::DevFull, "вывод не записан: на устройстве нет места"},
    };
    for (const auto& [name, mode, message] : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{Address(*answer_)},
              std::vector<std::string>{"-j", Address(*answer_), Address(*answer_)}}) {
            TChild child(args, mode);
            const TRun run = child.Wait();
            EXPECT_EQ(run.ExitCode, 3) << name << ": " << run.Err;
            EXPECT_EQ(run.Err, std::string("ostrevan-query: ") + message + "\n") << name;
        }
    }
}

// The reasons a list file or the output fails are the program's own Russian words, whatever the
// machine's locales: no Latin letter but the file's name, the program's and an option's.
TEST_F(QueryProcess, SystemErrorsAreSaidInRussian) {
    char made[] = "/tmp/ostrevan-errors-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr) << std::strerror(errno);
    const std::string folder = made;
    const std::string missing = folder + "/missing.txt";
    const std::string unreadable = folder + "/unreadable.txt";
    const int fd = open(unreadable.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        TStdout Mode;
        int Status;
        std::string Message;
        bool RootSkips = false;  // root reads any file
    } cases[] = {
        {"no such file",
         {"-f", missing},
         TStdout::Pipe,
         2,
         "файл " + missing + " не открыт: нет такого файла или каталога"},
        {"a folder",
         {"-f", folder},
         TStdout::Pipe,
         2,
         "файл " + folder + " не прочитан: это каталог, а не файл"},
        {"no permission",
         {"-f", unreadable},
         TStdout::Pipe,
         2,
         "файл " + unreadable + " не открыт: нет прав доступа",
         true},
        {"no space",
         {Address(*answer_)},
         TStdout::DevFull,
         3,
         "вывод не записан: на устройстве нет места"},
    };
    for (const auto& c : cases) {
        if (c.RootSkips && geteuid() == 0) {
            continue;
        }
        TChild child(c.Args, c.Mode);
        const TRun run = child.Wait();
        EXPECT_EQ(run.ExitCode, c.Status) << c.Name << ": " << run.Err;
        EXPECT_TRUE(run.Err.starts_with("ostrevan-query: " + c.Message + "\n")) << run.Err;
        std::string words = run.Err;
        for (const std::string& name :
             {c.Args.back(), std::string("ostrevan-query"), std::string("--help")}) {
            for (std::size_t at; (at = words.find(name)) != std::string::npos;) {
                words.erase(at, name.size());
            }
        }
        EXPECT_TRUE(
            std::none_of(words.begin(), words.end(),
                         [](char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }))
            << c.Name << ": " << run.Err;
    }
    unlink(unreadable.c_str());
    rmdir(folder.c_str());
}

// A reader that closed the pipe ends the program quietly by the pipe's signal (the shell's 141),
// after the lines it read came whole, even though the test itself ignores SIGPIPE, as the child
// inherits: `ostrevan-query ... | head -1`.
TEST_F(QueryProcess, ClosedPipeEndsQuietlyBySigpipe) {
    // Two thousand reports of one server are more than a pipe holds.
    std::vector<std::string> many = {"-j"};
    many.insert(many.end(), 2000, Address(*answer_));
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        TStdout Mode;
        std::size_t ReadLines;
    } cases[] = {
        {"closed before the first write", {Address(*answer_)}, TStdout::BrokenPipe, 0},
        {"help into a closed pipe", {"--help"}, TStdout::BrokenPipe, 0},
        {"head -1", many, TStdout::Pipe, 1},
    };
    for (const auto& c : cases) {
        TChild child(c.Args, c.Mode);
        const TRun run = child.Wait({}, c.ReadLines);
        EXPECT_TRUE(run.Signalled) << c.Name << ": status " << run.ExitCode;
        EXPECT_EQ(run.ExitCode, 128 + SIGPIPE) << c.Name;
        EXPECT_EQ(run.Err, "") << c.Name;
        if (c.ReadLines > 0) {
            const std::string first = run.Out.substr(0, run.Out.find('\n'));
            EXPECT_EQ(json::parse(first).at("address"), Address(*answer_)) << c.Name;
        }
    }
}

// A stop signal ends the run at once: what was answered is printed, every other server is
// "interrupted", and the status tells the signal.
TEST_F(QueryProcess, StopSignalPrintsTheAnsweredAndInterruptsTheRest) {
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        TChild child({"-j", "-t", "10000", Address(*answer_), Address(*silent_)}, TStdout::Pipe);
        const auto began = steady_clock::now();
        const TRun run = child.Wait({{signal}, 1});
        EXPECT_LT(steady_clock::now() - began, 5s) << "the stop waited for the time-out";
        EXPECT_EQ(run.ExitCode, status) << run.Err;
        EXPECT_EQ(run.Err, "");
        std::vector<json> objects;
        for (std::size_t start = 0, end; (end = run.Out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            objects.push_back(json::parse(run.Out.substr(start, end - start)));
        }
        ASSERT_EQ(objects.size(), 2u) << run.Out;
        EXPECT_FALSE(objects[0].contains("error")) << run.Out;
        EXPECT_EQ(objects[1].at("error").at("code"), "interrupted") << run.Out;
    }
}

// While the reports wait for a reader that never reads, a first signal cannot end the run; a
// second one ends it at once, with the first one's status.
TEST_F(QueryProcess, SecondSignalEndsAtOnce) {
    // Two thousand reports of one server are more than a pipe holds.
    std::vector<std::string> args(2000, Address(*answer_));
    TChild child(args, TStdout::Unread);
    ASSERT_TRUE(child.RunsAfter(500ms)) << "ended before its output was read";
    kill(child.Pid(), SIGINT);
    EXPECT_TRUE(child.RunsAfter(300ms)) << "the first signal did not wait for the output";
    const TRun run = child.Wait({{SIGTERM}, 0});
    EXPECT_EQ(run.ExitCode, 130);
}

// Far servers are timed by the exchange their answer belongs to, after re-sends and a challenge:
// never less than the true round trip, and not much more.
TEST(QueryProcessPing, FarServersGetTheirTrueRoundTrip) {
    Fixture::TFixtureServe challenging;
    challenging.Info = MakeModernReply({});
    challenging.Challenge = true;
    const TFixtureServer challenge(Fixture::Delayed(400, Fixture::Serve(challenging)));
    const TFixtureServer far(Fixture::Delayed(700, Fixture::Answer(MakeOldReply({}))));
    TChild child({"-j", "-t", "1000", Address(challenge), Address(far)}, TStdout::Pipe);
    const TRun run = child.Wait();
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const std::size_t newline = run.Out.find('\n');
    const json reports[] = {json::parse(run.Out.substr(0, newline)),
                            json::parse(run.Out.substr(newline + 1))};
    const std::tuple<const json&, double, double> cases[] = {
        {reports[0], 400, 800},  // the challenge and the challenged request, 400 ms each
        {reports[1], 700, 700},  // sent three times, answered for the first send
    };
    for (const auto& [report, ping, answered] : cases) {
        ASSERT_TRUE(report.at("ping_ms").is_number()) << report.dump();
        EXPECT_GE(report.at("ping_ms").get<double>(), ping - 1) << report.dump();
        EXPECT_LT(report.at("ping_ms").get<double>(), ping + 100) << report.dump();
        EXPECT_GE(report.at("answered_ms").get<double>(), answered - 1) << report.dump();
        EXPECT_NE(report.at("ping_from"), "unplaced") << report.dump();
    }
    EXPECT_EQ(reports[1].at("sends"), 3) << reports[1].dump();
    EXPECT_EQ(reports[1].at("ping_from"), "answer") << reports[1].dump();
}

// Every form names a server by its text as given, without the blanks around it, beside the
// address asked: brackets kept, a bracketed word one server and not a list of them.
TEST(QueryProcessTargets, TheTargetIsTheTextAsGiven) {
    std::unique_ptr<TFixtureServer> ipv6;
    try {
        ipv6 = std::make_unique<TFixtureServer>(Fixture::Answer(MakeOldReply({})), 0,
                                                TFixtureBind::LoopbackIPv6);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no ::1 on this machine";
    }
    const TFixtureServer ipv4(Fixture::Answer(MakeOldReply({})));
    const std::string v6 = "[::1]:" + std::to_string(ipv6->Port());
    const std::string v4 = Address(ipv4);
    // The text, the target and the address printed (empty: none); a bracketed list of two
    // loopback addresses, were it split, would be asked as two servers.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"[::1]", "[::1]", "[::1]:27015"},
        {v6, v6, v6},
        {" " + v4 + " ", v4, v4},
        {"[127.0.0.1,127.0.0.2]", "[127.0.0.1,127.0.0.2]", ""},
    };
    std::vector<std::string> targets;
    for (const auto& c : cases) {
        targets.push_back(std::get<0>(c));
    }
    const auto run = [&targets](std::vector<std::string> args) {
        args.insert(args.end(), targets.begin(), targets.end());
        TChild child(args, TStdout::Pipe);
        const TRun ran = child.Wait();
        EXPECT_EQ(ran.Err, "");
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = ran.Out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(ran.Out.substr(start, end - start));
        }
        return lines;
    };
    const std::vector<std::string> asJson = run({"-j", "-t", "300"});
    const std::vector<std::string> csv =
        run({"--format", "csv", "--fields", "target,address", "-t", "300"});
    ASSERT_EQ(asJson.size(), std::size(cases)) << ::testing::PrintToString(asJson);
    ASSERT_EQ(csv.size(), std::size(cases) + 1) << ::testing::PrintToString(csv);
    EXPECT_EQ(csv[0], "target,address");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [text, target, address] = cases[i];
        SCOPED_TRACE("«" + text + "»");
        const json object = json::parse(asJson[i]);
        EXPECT_EQ(object.at("target"), target);
        EXPECT_EQ(object.value("address", ""), address);
        // A comma in the text is quoted in CSV.
        const std::string cell =
            target.find(',') == std::string::npos ? target : '"' + target + '"';
        // A server without an address shows its text in that column too.
        EXPECT_EQ(csv[i + 1], cell + "," + (address.empty() ? cell : address));
    }
    EXPECT_EQ(ipv6->Requests().size(), 2u);
    EXPECT_EQ(ipv4.Requests().size(), 2u);
}

// With no port, 27015: asked of a server of the test's own there, when that port is free.
TEST(QueryProgramPort, DefaultsTo27015) {
    std::unique_ptr<TFixtureServer> server;
    try {
        server = std::make_unique<TFixtureServer>(Fixture::Answer(MakeOldReply({})), 27015);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "127.0.0.1:27015 is taken on this machine";
    }
    TChild child({"-j", "127.0.0.1"}, TStdout::Pipe);
    const TRun run = child.Wait();
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    const json object = json::parse(run.Out);
    EXPECT_EQ(object.at("address"), "127.0.0.1:27015");
    EXPECT_EQ(server->Requests().size(), 1u);
}

// A silent game port whose queries go elsewhere says where, in the message and in JSON's hint;
// a port that is some game's query port gives none. Nothing of the test's answers there: the
// server times out (a silent one of the test's own, when the port is free) or is refused.
TEST(QueryProcessGames, SilentGamePortSaysWhereQueriesGo) {
    std::unique_ptr<TFixtureServer> silent;
    try {
        silent = std::make_unique<TFixtureServer>(Fixture::Silent(), 2456);
    } catch (const std::runtime_error&) {
        // taken: refused or silent, the hint is the same
    }
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"127.0.0.1:2456", "2456 is Valheim's game port; its queries are answered on 2457",
         "; 2456 — игровой порт Valheim; на запросы он отвечает на порту 2457"},
        {"127.0.0.1:2457", nullptr, nullptr},
    };
    for (const auto& [address, hint, text] : cases) {
        SCOPED_TRACE(address);
        TChild asJson({"-j", "-t", "300", address}, TStdout::Pipe);
        const TRun answer = asJson.Wait();
        EXPECT_EQ(answer.ExitCode, 1) << answer.Err;
        const json object = json::parse(answer.Out);
        const std::string code = object.at("error").at("code");
        EXPECT_TRUE(code == "timeout" || code == "refused") << code;
        const std::string message = object.at("error").at("message");
        TChild asText({"-t", "300", address}, TStdout::Pipe);
        const TRun run = asText.Wait();
        if (hint) {
            EXPECT_EQ(object.at("hint"), hint);
            EXPECT_TRUE(message.ends_with(text)) << message;
            EXPECT_NE(run.Out.find(std::string(text) + "\n"), std::string::npos) << run.Out;
        } else {
            EXPECT_FALSE(object.contains("hint")) << object.dump();
            EXPECT_EQ(message.find("игровой порт"), std::string::npos) << message;
        }
    }
}

// --game names the port of an address that has none, the game's query port; --game list prints
// the table and an unknown name is a usage error that points to it.
TEST(QueryProcessGames, GameOption) {
    std::unique_ptr<TFixtureServer> server;
    try {
        TFixtureInfo dayz;
        dayz.Game = "DayZ";
        dayz.AppId = 221100 & 0xFFFF;
        dayz.GameId = 221100;
        server = std::make_unique<TFixtureServer>(Fixture::Answer(MakeModernReply(dayz)), 27016);
    } catch (const std::runtime_error&) {
        // taken: the port asked is still the one to check
    }
    TChild asked({"-j", "-t", "300", "--game", "dayz", "127.0.0.1"}, TStdout::Pipe);
    const TRun run = asked.Wait();
    const json object = json::parse(run.Out);
    EXPECT_EQ(object.at("address"), "127.0.0.1:27016");
    if (server) {
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(object.at("game_name"), "DayZ");
        EXPECT_EQ(server->Requests().size(), 1u);
    }

    TChild list({"--game", "list"}, TStdout::Pipe);
    const TRun listed = list.Wait();
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_TRUE(listed.Out.starts_with("Игра ")) << listed.Out;
    for (const char* row : {"\ndayz             DayZ                                      2302"
                            "          27016\n",
                            "\nvalheim          Valheim                                   2456"
                            "           2457\n"}) {
        EXPECT_NE(listed.Out.find(row), std::string::npos) << listed.Out;
    }

    TChild unknown({"--game", "nosuch", "127.0.0.1"}, TStdout::Pipe);
    const TRun refused = unknown.Wait();
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Out, "");
    EXPECT_NE(refused.Err.find("«nosuch»"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find("--game list"), std::string::npos) << refused.Err;
}

// A list that would end the program outside its statuses (a list in Windows-1251, a line or a
// source without end) is a usage error that names the source and the line, and nothing is sent.
class QueryProcessList : public QueryProcess {
protected:
    static std::string WriteFile(const std::string& name, const std::string& bytes) {
        std::string path = ::testing::TempDir() + name;
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            fwrite(bytes.data(), 1, bytes.size(), file);
            fclose(file);
        }
        return path;
    }
};

TEST_F(QueryProcessList, BadListsAreUsageErrors) {
    const std::string cp1251 = "127.0.0.1:1\n# \xF1\xE5\xF0\xE2\xE5\xF0\xFB\n";
    const std::string cp1251File = WriteFile("cp1251.txt", cp1251);
    const std::string longFile =
        WriteFile("long.txt", "# a\n" + std::string((1 << 20) + 1, '1') + "\n");
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::string Input;
        std::string Message;
    };
    const TCase cases[] = {
        {"Cp1251File",
         {"-f", cp1251File},
         "/dev/null",
         "файл " + cp1251File + ", строка 2: текст не в UTF-8"},
        {"Cp1251Stdin", {"-f", "-"}, cp1251File, "стандартный ввод, строка 2: текст не в UTF-8"},
        {"LongLineFile",
         {"-f", longFile},
         "/dev/null",
         "файл " + longFile + ", строка 2: строка длиннее 1 МиБ"},
        {"LongLineStdin",
         {"-f", "-"},
         longFile,
         "стандартный ввод, строка 2: строка длиннее 1 МиБ"},
        {"DevZero",
         {"-f", "/dev/zero"},
         "/dev/null",
         "файл /dev/zero, строка 1: строка длиннее 1 МиБ"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"-t", "200", Address(*answer_)};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const std::size_t before = answer_->Requests().size();
        const auto start = steady_clock::now();
        TChild child(args, TStdout::Pipe, c.Input);
        const TRun run = child.Wait();
        EXPECT_EQ(run.ExitCode, 2) << c.Name << ": " << run.Err;
        EXPECT_EQ(run.Out, "") << c.Name;
        EXPECT_TRUE(run.Err.starts_with("ostrevan-query: " + c.Message))
            << c.Name << ": " << run.Err;
        EXPECT_EQ(answer_->Requests().size(), before) << c.Name << ": a query was sent";
        EXPECT_LT(steady_clock::now() - start, 5s) << c.Name;
    }
}

// An endless standard input stops at the source's limit (smaller here through the test build's
// seam: 4 GiB would take the machine's memory for nothing).
TEST_F(QueryProcessList, EndlessStandardInputStopsAtTheLimit) {
    int input[2] = {-1, -1};
    ASSERT_EQ(pipe(input), 0);
    pid_t writer = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], 1);
    posix_spawn_file_actions_addclose(&actions, input[0]);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    std::string yes = "yes";
    std::string line = "127.0.0.1:1";
    char* writerArgs[] = {yes.data(), line.data(), nullptr};
    ASSERT_EQ(posix_spawnp(&writer, "yes", &actions, nullptr, writerArgs, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[1]);

    setenv("OSTREVAN_TEST_LIST_LIMIT", "8388608", 1);
    TChild child({"-f", "-", Address(*answer_)}, TStdout::Pipe, {}, input[0]);
    unsetenv("OSTREVAN_TEST_LIST_LIMIT");
    close(input[0]);
    const TRun run = child.Wait();
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(run.Err.starts_with(
        "ostrevan-query: стандартный ввод больше 8388608 байт: чтение остановлено"))
        << run.Err;
}

}  // namespace

// Every bad address keeps its code, bad_address, and says why in `reason` and in its Russian
// message; a list line is read as an argument is.
TEST(QueryProcessAddresses, EachBadAddressSaysWhy) {
    const struct {
        const char* Text;
        const char* Reason;
        const char* Message;  // after "по этому адресу запрос не послать: "
    } cases[] = {
        {"127.0.0.1:", "empty_port", "после двоеточия нет порта"},
        {":27015", "no_host", "адрес пуст или перед портом ничего нет"},
        {"127.0.0.256:1", "octet_out_of_range",
         "число в адресе больше допустимого (255 в IPv4, ffff в IPv6)"},
        {"[::1:10000]:1", "octet_out_of_range",
         "число в адресе больше допустимого (255 в IPv4, ffff в IPv6)"},
        {"[127.0.0.1]:20000", "bracketed_ipv4", "адрес IPv4 пишется без квадратных скобок"},
        {"127.0.0.1:27015 127.0.0.2:27015", "two_addresses", "в одной строке два адреса"},
        {"foo bar", "not_a_host", "такого имени сервера быть не может"},
        {"[foo]:1", "not_ipv6", "в квадратных скобках или с двумя двоеточиями — не адрес IPv6"},
        {"[::1", "unclosed_bracket", "у «[» нет закрывающей «]»"},
        {"[::1]x", "after_bracket", "после «]» может стоять только «:ПОРТ»"},
        {"0.0.0.0:27015", "not_queryable",
         "на 0.0.0.0, широковещательный адрес или порт 0 датаграмму не послать"},
        {"127.0.0.1:0", "not_queryable",
         "на 0.0.0.0, широковещательный адрес или порт 0 датаграмму не послать"},
    };
    const std::string kHead = "по этому адресу запрос не послать: ";
    const auto check = [&](const json& object, const auto& c, const std::string& origin) {
        const json& error = object.at("error");
        EXPECT_EQ(error.at("code"), "bad_address") << c.Text;
        EXPECT_EQ(error.at("reason"), c.Reason) << c.Text;
        EXPECT_EQ(error.at("message"), origin + kHead + c.Message) << c.Text;
    };
    std::vector<std::string> args{"-j"};
    for (const auto& c : cases) {
        args.emplace_back(c.Text);
    }
    TChild child(args, TStdout::Pipe);
    const TRun run = child.Wait();
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    std::vector<json> objects;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(json::parse(line));
    }
    ASSERT_EQ(objects.size(), std::size(cases)) << run.Out;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        check(objects[i], cases[i], "");
    }

    // The same text as a line of a list file: two addresses on one line among them.
    char path[] = "/tmp/ostrevan-addresses-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string list = "127.0.0.1:27015 127.0.0.2:27015\n";
    ASSERT_EQ(write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    close(fd);
    TChild listed({"-j", "-f", path}, TStdout::Pipe);
    const TRun listRun = listed.Wait();
    unlink(path);
    check(json::parse(listRun.Out), cases[5], std::string(path) + ", строка 1: ");
}
