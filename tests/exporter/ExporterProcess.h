// SPDX-License-Identifier: MIT
#pragma once

// The exporter program as a child process of a test: started, read, signalled and ended, and
// what its answers and files say.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A child process, its standard output on a pipe, ended (SIGTERM, then SIGKILL) with this object.
using TClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// What a child is given beside its arguments, as systemd's socket activation gives it: one
// descriptor of the test's own as the child's descriptor 3, and variables added to the test's
// environment; with ListenPid, LISTEN_PID names the child itself, which only the child knows.
struct TChildStart {
    int Descriptor3 = -1;
    std::vector<std::string> Environment;  // each "NAME=VALUE"
    bool ListenPid = false;
};

class TChild {
public:
    TChild(std::vector<std::string> args, const fs::path& log, const TChildStart& start = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe() failed");
        }
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // Made before the fork: the child of a process with threads may only call what is
        // async-signal-safe, so it writes its own pid into the slot kept for it by hand.
        std::vector<std::string> environment = ChildEnvironment(start);
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        char* pidSlot = start.ListenPid ? environment.back().data() + kListenPid.size() : nullptr;
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            if (start.Descriptor3 == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else if (start.Descriptor3 >= 0) {
                ::dup2(start.Descriptor3, 3);  // the copy is not closed on exec
            }
            // Nothing else of the test's own (nor what ctest left open) reaches the child.
            ::close_range(start.Descriptor3 >= 0 ? 4 : 3, ~0U, 0);
            if (pidSlot != nullptr) {
                WriteDecimal(pidSlot, ::getpid());
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(logFd);
        out_ = out[0];
        if (pid_ < 0) {
            throw std::runtime_error("fork() failed");
        }
    }
    ~TChild() {
        if (exited_) {
            ::close(out_);
            return;
        }
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ::close(out_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Its output's first line (bounded).
    std::string FirstLine(int timeoutMs) {
        std::string line;
        const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.find('\n') == std::string::npos && TClock::now() < deadline) {
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char c = 0;
                if (::read(out_, &c, 1) != 1) {
                    break;
                }
                line.push_back(c);
            }
        }
        return line;
    }

    void Signal(int number) { ::kill(pid_, number); }
    // Its exit status, once it has ended within `timeoutMs`; -1 for a signal's end.
    std::optional<int> WaitExit(int timeoutMs) {
        const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
        while (TClock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    static constexpr std::string_view kListenPid = "LISTEN_PID=";

    // The test's environment without LISTEN_* (no descriptor of the test's own is named to the
    // child), then `start`'s; LISTEN_PID's slot last, room for any pid.
    static std::vector<std::string> ChildEnvironment(const TChildStart& start) {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::string_view(*variable).rfind("LISTEN_", 0) != 0) {
                environment.emplace_back(*variable);
            }
        }
        environment.insert(environment.end(), start.Environment.begin(), start.Environment.end());
        if (start.ListenPid) {
            environment.push_back(std::string(kListenPid) + std::string(20, '\0'));
        }
        return environment;
    }
    // `value` in decimal at `out`, as a child after fork() may: no allocation, no locale.
    static void WriteDecimal(char* out, pid_t value) {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 20);
        while (count > 0) {
            *out++ = digits[--count];
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

// A folder of the test's own, removed with it.
struct TWorkFolder {
    explicit TWorkFolder(const std::string& name)
        : Path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        fs::create_directories(Path);
    }
    ~TWorkFolder() { fs::remove_all(Path); }
    fs::path Path;
};

// The port named on the exporter's first line.
inline std::uint16_t StartedPort(TChild& exporter) {
    const std::string started = exporter.FirstLine(10000);
    const std::size_t colon = started.rfind(':', started.find(','));
    if (colon == std::string::npos) {
        throw std::runtime_error("the exporter did not start: " + started);
    }
    return static_cast<std::uint16_t>(std::stoi(started.substr(colon + 1)));
}

inline std::string FileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string At(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The value of the one sample of `name` in a metrics text whose line starts with `name` and
// holds `labels`; none when there is no such line.
inline std::optional<double> SampleOf(const std::string& text, const std::string& name,
                                      const std::string& labels = "") {
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line.rfind(name, 0) == 0 && (line.size() > name.size()) &&
            (line[name.size()] == ' ' || line[name.size()] == '{') &&
            line.find(labels) != std::string::npos) {
            return std::stod(line.substr(line.rfind(' ') + 1));
        }
    }
    return std::nullopt;
}
