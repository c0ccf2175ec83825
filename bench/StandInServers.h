// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The benchmarks' stand-in game servers: thousands of UDP ports on 127.0.0.1 in a child process of
// their own, on ports below the range the system hands out to its own sockets.

struct TStandInPorts {
    std::vector<std::uint16_t> Answering;
    std::vector<std::uint16_t> Silent;
    std::vector<std::uint16_t> Refused;  // free: nobody listens there
};

int FirstEphemeralPort();

// The whole of `size` bytes written to, or read from, a pipe between the benchmark and a child.
bool WriteAll(int fd, const void* data, std::size_t size);
bool ReadAll(int fd, void* data, std::size_t size);

// A child process that serves until this object ends (its control pipe closes). `serve` runs in
// the child with the write end of the pipe it reports on and the read end of the control pipe;
// its value is the child's exit status. Make it while this process runs no other thread: the
// child is a fork. Throws std::runtime_error when the pipes cannot be made.
class TServingChild {
public:
    explicit TServingChild(const std::function<int(int reportOut, int controlIn)>& serve);
    ~TServingChild() { Stop(); }
    TServingChild(const TServingChild&) = delete;
    TServingChild& operator=(const TServingChild&) = delete;

    // Reads exactly `size` bytes of the child's report; false when it does not give them.
    bool ReadReport(void* data, std::size_t size);
    // Ends the child and reads what it reported last, to the end of its pipe.
    std::vector<char> StopAndReadRest();
    void Stop();

private:
    pid_t pid_ = -1;
    int control_ = -1;
    int report_ = -1;
};

// The child: binds the ports, then answers every information request (the silent ones never)
// until this object ends: at once, or `delayMs` after its arrival (sent on threads of their own,
// so that answers falling due together go out on time), as a server that far away would. With
// `recordArrivals`, it keeps the kernel's stamp of every request's arrival (SO_TIMESTAMPNS,
// nanoseconds of the real-time clock), which StopAndTakeArrivals ends it for. Make it while this
// process runs no other thread: the child is a fork. Throws std::runtime_error when it cannot
// start.
class TStandIns {
public:
    TStandIns(std::size_t answering, std::size_t silent, std::size_t refused, int delayMs = 0,
              bool recordArrivals = false);
    TStandIns(const TStandIns&) = delete;
    TStandIns& operator=(const TStandIns&) = delete;

    const TStandInPorts& Ports() const { return ports_; }
    std::vector<std::int64_t> StopAndTakeArrivals();

private:
    TServingChild child_;
    TStandInPorts ports_;
};

// A list file of these lines in the temporary folder; its path.
std::string WriteLines(const std::string& name, const std::vector<std::string>& lines);
// The same of "127.0.0.1:PORT" lines.
std::string WriteList(const std::string& name, const std::vector<std::uint16_t>& ports);
