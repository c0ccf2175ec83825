// SPDX-License-Identifier: MIT
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace {

using TClock = std::chrono::steady_clock;

// SIGCHLD is held back and read from a descriptor, so that one poll() waits for the child's
// output and for its stops alike.
int ChildSignals() {
    static const int fd = [] {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &held, nullptr);
        return ::signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
    }();
    return fd;
}

std::int64_t RealTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The program started with `out` as its standard output, traced so that it stops at its exit;
// `start` is when, taken as late as can be.
pid_t SpawnTraced(std::vector<std::string>& arguments, int out, TClock::time_point& start) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    start = TClock::now();
    const pid_t pid = ::vfork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(null);
    return pid;
}

}  // namespace

double StatusKiB(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0 && line.size() > field.size() && line[field.size()] == ':') {
            return std::strtod(line.c_str() + field.size() + 1, nullptr);
        }
    }
    return -1;
}

// Spawns the program, reads all it prints, and times it from the spawn to its exit. The peak
// resident memory is read from /proc as the child exits (it runs traced so that it stops
// there): the ru_maxrss that wait4 reports would not do, since a child started by vfork (as
// posix_spawn does) or fork takes this process's peak along into its exec, and every figure
// would read as this benchmark's own size.
TRun RunProgram(std::vector<std::string> arguments, int readAfterMs) {
    const int signals = ChildSignals();
    int out[2];
    if (signals < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe() failed");
    }
    // A pipe of a megabyte, as a reader that keeps up gives: while this process grows the string
    // it reads into, the program's output must not back up and hold its reports (and their
    // memory) behind a reader that is only the benchmark's. A slow reader keeps the system's
    // pipe, which a few hundred lines fill, as a shell pipeline's does.
    if (readAfterMs <= 0) {
        ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    }
    TRun run;
    TClock::time_point start;
    const pid_t pid = SpawnTraced(arguments, out[1], start);
    ::close(out[1]);
    int status = 0;
    // A traced child stops with SIGTRAP once its exec has succeeded.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);

    bool reading = true;
    bool exited = false;
    char buffer[65536];
    const auto readFrom = start + std::chrono::milliseconds(readAfterMs);
    while (reading || !exited) {
        pollfd ready[2] = {{signals, POLLIN, 0}, {out[0], POLLIN, 0}};
        const auto now = TClock::now();
        const bool holding = now < readFrom;
        if (!holding && run.ReadFromNs < 0) {
            run.ReadFromNs = RealTimeNs();
        }
        const int wait =
            holding ? static_cast<int>(
                          std::chrono::ceil<std::chrono::milliseconds>(readFrom - now).count())
                    : -1;
        ::poll(ready, reading && !holding ? 2 : 1, wait);
        if (reading && !holding && ready[1].revents != 0) {
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got > 0) {
                run.Output.append(buffer, static_cast<std::size_t>(got));
                if (run.FirstLineMs < 0 && run.Output.find('\n') != std::string::npos) {
                    run.FirstLineMs =
                        std::chrono::duration<double, std::milli>(TClock::now() - start).count();
                }
            } else {
                reading = false;
            }
        }
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) > 0) {
        }
        while (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            if (!WIFSTOPPED(status)) {
                exited = true;
            } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                // The high-water mark of the memory it has had since its exec, read while it is
                // stopped at its exit and still holds it.
                run.PeakKiB = StatusKiB(pid, "VmHWM");
                ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            } else {  // a signal on its way to the child: let it through
                ::ptrace(PTRACE_CONT, pid, nullptr, WSTOPSIG(status));
            }
        }
    }
    ::close(out[0]);
    run.Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
