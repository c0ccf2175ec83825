// SPDX-License-Identifier: MIT
// The program itself in a real X window, driven as a user would drive it: on the virtual X server
// that tests/support/with-xvfb.sh starts for it, the test starts a fixture server on 127.0.0.1 and
// the program, clicks into the boxes and types with xdotool, clicks "Инфо", reads the memo back
// through the clipboard, keeps a screenshot of the window, and closes the program with "Выход".
// It points where the form (resources/Unit1.ui) puts each control.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A place in the window's own coordinates.
struct TSpot {
    int X;
    int Y;
};

// A control's rectangle in the form.
struct TRect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;

    TSpot Middle() const { return {X + Width / 2, Y + Height / 2}; }
    int Bottom() const { return Y + Height; }
};

// This process's environment with some variables replaced or added.
class TEnvironment {
public:
    TEnvironment() {
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos) {
                values_[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
    }
    void Set(const std::string& name, const std::string& value) { values_[name] = value; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (const auto& [name, value] : values_) {
            entries.push_back(name + "=" + value);
        }
        return entries;
    }

private:
    std::map<std::string, std::string> values_;
};

// A child process, ended (and reaped) when the object goes, whatever happened to the test.
class TChild {
public:
    // Starts `argv` (looked up in PATH) with `environment`; its standard output goes to
    // `stdoutFd` when that is given. Descriptors without FD_CLOEXEC stay open in the child.
    TChild(const std::vector<std::string>& argv, const TEnvironment& environment,
           int stdoutFd = -1) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        const std::vector<std::string> entries = environment.Entries();
        std::vector<char*> env;
        env.reserve(entries.size() + 1);
        for (const std::string& entry : entries) {
            env.push_back(const_cast<char*>(entry.c_str()));
        }
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        }
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TChild() {
        if (pid_ > 0 && !Wait(0ms)) {
            kill(pid_, SIGTERM);
            if (!Wait(3s)) {
                kill(pid_, SIGKILL);
                Wait(3s);
            }
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return pid_ > 0; }

    // The exit status once the child has ended within `timeout`; none while it runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        if (exitCode_) {
            return exitCode_;
        }
        const auto deadline = TClock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode_;
            }
            if (done < 0 || TClock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

struct TResult {
    int ExitCode = -1;
    std::string Output;
};

// Runs a command to its end (at most 10 s) and collects its standard output.
TResult RunCommand(const std::vector<std::string>& argv, const TEnvironment& environment) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    TResult result;
    {
        TChild child(argv, environment, fds[1]);
        close(fds[1]);
        const auto deadline = TClock::now() + 10s;
        char buffer[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            pollfd readable{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            result.Output.append(buffer, static_cast<std::size_t>(got));
        }
        result.ExitCode = child.Wait(1s).value_or(-1);
    }
    close(fds[0]);
    return result;
}

// The rectangle of control `name` in the form file, as tests/support/form-geometry.sh reads it.
std::optional<TRect> FormRect(const std::string& name) {
    const TResult found =
        RunCommand({"sh", OSTREVAN_FORM_GEOMETRY, OSTREVAN_FORM, name}, TEnvironment());
    TRect rect;
    std::istringstream fields(found.Output);
    if (found.ExitCode != 0 || !(fields >> rect.X >> rect.Y >> rect.Width >> rect.Height)) {
        return std::nullopt;
    }
    return rect;
}

// The width and height in a PNG file's header.
std::optional<std::pair<unsigned, unsigned>> PngSize(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header, "\x89PNG\r\n\x1a\n", 8) != 0) {
        return std::nullopt;
    }
    const auto be32 = [&](int at) {
        return unsigned(header[at]) << 24 | unsigned(header[at + 1]) << 16 |
               unsigned(header[at + 2]) << 8 | unsigned(header[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        char runtimeDir[] = "/tmp/ostrevan-real-window-XXXXXX";
        ASSERT_NE(mkdtemp(runtimeDir), nullptr);
        runtimeDir_ = runtimeDir;

        // A display of this run's own, never the caller's.
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display) << "run it through tests/support/with-xvfb.sh";

        for (const auto& [name, rect] :
             {std::pair{"Form1", &form_}, std::pair{"edtIp", &addressBox_},
              std::pair{"edtPort", &portBox_}, std::pair{"btnInfo", &infoButton_},
              std::pair{"btnClose", &closeButton_}, std::pair{"Memo1", &memo_},
              std::pair{"lblURL", &link_}}) {
            const std::optional<TRect> found = FormRect(name);
            ASSERT_TRUE(found) << "no geometry for " << name << " in " << OSTREVAN_FORM;
            *rect = *found;
        }

        environment_.Set("QT_QPA_PLATFORM", "xcb");
        environment_.Set("XDG_RUNTIME_DIR", runtimeDir_);
        // Under AddressSanitizer: libxkbcommon-x11 hands strndup() key names that are bounded by
        // their length, not by a zero, which strict string checks take for an overflow. The
        // program's own code keeps those checks in the offscreen suite.
        if (const char* asan = std::getenv("ASAN_OPTIONS")) {
            environment_.Set("ASAN_OPTIONS", std::string(asan) + ":strict_string_checks=0");
        }
    }

    void TearDown() override {
        program_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }

    void StartProgram() {
        // The only program on its PATH is a stand-in URL opener that notes what it was asked to
        // open: a click on the link reaches no browser (nor asks DNS for the address).
        const std::filesystem::path bin = std::filesystem::path(runtimeDir_) / "bin";
        std::filesystem::create_directories(bin);
        {
            std::ofstream opener(bin / "xdg-open");
            opener << "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" << OpenedFile() << "'\n";
        }
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        TEnvironment programEnvironment = environment_;
        programEnvironment.Set("PATH", bin.string());
        program_ = std::make_unique<TChild>(std::vector<std::string>{OSTREVAN_PROGRAM},
                                            programEnvironment);
        ASSERT_TRUE(program_->Started());
        const auto deadline = TClock::now() + 15s;
        while (window_.empty() && TClock::now() < deadline) {
            const TResult found = RunCommand(
                {"xdotool", "search", "--onlyvisible", "--name", "^Ostrevan$"}, environment_);
            window_ = found.Output.substr(0, found.Output.find('\n'));
            if (window_.empty()) {
                ASSERT_FALSE(program_->Wait(200ms)) << "the program ended before its window";
            }
        }
        ASSERT_FALSE(window_.empty()) << "no window captioned Ostrevan";
    }

    std::string OpenedFile() const { return runtimeDir_ + "/opened"; }
    // What the stand-in opener noted, once it has noted something (at most 10 s).
    std::string Opened() const {
        const auto deadline = TClock::now() + 10s;
        std::string text;
        while (TClock::now() < deadline) {
            std::ifstream file(OpenedFile());
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            if (!text.empty() && text.back() == '\n') {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return text;
    }

    void Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(RunCommand(args, environment_).ExitCode, 0);
    }
    void ClickAt(TSpot spot) {
        Xdotool({"mousemove", "--window", window_, std::to_string(spot.X), std::to_string(spot.Y),
                 "click", "1"});
    }
    // Clicks into a box, selects what it holds and types over it.
    void TypeInto(TSpot box, const std::string& text) {
        ClickAt(box);
        Xdotool({"key", "ctrl+a"});
        Xdotool({"type", "--delay", "10", text});
    }
    // The memo's text, as a user gets it: select all, copy, paste from the clipboard.
    std::string CopyMemo() {
        ClickAt(memo_.Middle());
        Xdotool({"key", "ctrl+a", "ctrl+c"});
        return RunCommand({"xclip", "-selection", "clipboard", "-o"}, environment_).Output;
    }

    // A place where no control is: below the port box, above the buttons.
    TSpot BlankArea() const {
        return {portBox_.Middle().X, (portBox_.Bottom() + infoButton_.Y) / 2};
    }

    TEnvironment environment_;
    std::string runtimeDir_;
    std::unique_ptr<TChild> program_;
    std::string window_;
    TRect form_, addressBox_, portBox_, infoButton_, closeButton_, memo_, link_;
};

TEST_F(RealWindow, AnswersTheTypedServerAndClosesWithExitCodeZero) {
    // The reply names the server by its own address, which is known once the server has a port.
    std::mutex replyMutex;
    std::string reply;
    TFixtureServer server([&](const std::string&, int) {
        const std::lock_guard lock(replyMutex);
        return std::vector<TFixtureAction>{{reply}};
    });
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    {
        TFixtureInfo info;
        info.Address = address;
        const std::lock_guard lock(replyMutex);
        reply = MakeOldReply(info);
    }
    const std::string expected = "IP адрес сервера: " + address +
                                 "\n"
                                 "Название сервера: Остреван: пробный сервер\n"
                                 "Текущая карта: de_dust2\n"
                                 "Директория игры: cstrike\n"
                                 "Описание: Counter-Strike\n"
                                 "Кол-во игроков на сервере: 3\n"
                                 "Максимальное кол-во игроков: 16";

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(TypeInto(addressBox_.Middle(), "127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(TypeInto(portBox_.Middle(), std::to_string(server.Port())));
    ASSERT_NO_FATAL_FAILURE(ClickAt(infoButton_.Middle()));

    // The events queue up behind the query; a slow machine may need a second look.
    std::string memo;
    const auto deadline = TClock::now() + 10s;
    while ((memo = CopyMemo()) != expected && TClock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(memo, expected);
    EXPECT_EQ(server.Requests().size(), 1u);

    // The picture for the README: the report in the memo, nothing selected, no pointer on it.
    Xdotool({"key", "ctrl+End"});
    Xdotool({"mousemove", "--window", window_, std::to_string(BlankArea().X),
             std::to_string(BlankArea().Y)});
    // Taken under a name of this run's own, then renamed, so the artefact is always whole.
    const std::filesystem::path folder(OSTREVAN_ARTEFACTS_DIR);
    const std::filesystem::path shot =
        folder / ("real-window." + std::to_string(getpid()) + ".png");
    EXPECT_EQ(RunCommand({"import", "-window", window_, shot.string()}, environment_).ExitCode, 0);
    EXPECT_EQ(PngSize(shot),
              (std::pair{static_cast<unsigned>(form_.Width), static_cast<unsigned>(form_.Height)}));
    std::error_code renamed;
    std::filesystem::rename(shot, folder / "real-window.png", renamed);
    EXPECT_FALSE(renamed) << renamed.message();

    // A click on the link hands the home page to the URL opener, once; the program shows nothing
    // of its own: its window stays the only one, and it carries on.
    ASSERT_NO_FATAL_FAILURE(ClickAt(link_.Middle()));
    EXPECT_EQ(Opened(), "https://ostrevan.example/\n");
    EXPECT_FALSE(program_->Wait(500ms));
    EXPECT_EQ(Opened(), "https://ostrevan.example/\n");
    EXPECT_EQ(
        RunCommand({"xdotool", "search", "--onlyvisible", "--name", "."}, environment_).Output,
        window_ + "\n");

    ASSERT_NO_FATAL_FAILURE(ClickAt(closeButton_.Middle()));
    EXPECT_EQ(program_->Wait(10s), 0);
}

}  // namespace
