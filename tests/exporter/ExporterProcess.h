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
#include <thread>
#include <vector>

// A child process, its standard output on a pipe, ended (SIGTERM, then SIGKILL) with this object.
using TClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class TChild {
public:
    TChild(std::vector<std::string> args, const fs::path& log) {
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
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
            // Nothing of the test's own (nor what ctest left open) reaches the child.
            ::close_range(3, ~0U, 0);
            ::execv(argv[0], argv.data());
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
