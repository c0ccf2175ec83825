// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// The child: binds the ports, then answers every information request at once (the silent ones
// never) from one epoll loop until this object ends. Make it while this process runs no other
// thread: the child is a fork. Throws std::runtime_error when it cannot start.
class TStandIns {
public:
    TStandIns(std::size_t answering, std::size_t silent, std::size_t refused);
    ~TStandIns() { Stop(); }
    TStandIns(const TStandIns&) = delete;
    TStandIns& operator=(const TStandIns&) = delete;

    const TStandInPorts& Ports() const { return ports_; }

private:
    void Stop();

    pid_t pid_ = -1;
    int control_ = -1;
    TStandInPorts ports_;
};

// A list file of "127.0.0.1:PORT" lines in the temporary folder; its path.
std::string WriteList(const std::string& name, const std::vector<std::uint16_t>& ports);
