// SPDX-License-Identifier: MIT
#include "StandInServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "ReplyWriter.h"

int FirstEphemeralPort() {
    int first = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> first;
    return range ? first : 32768;
}

namespace {

int BindLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// An answer held back until its time: one delay for all, so they fall due in the order they came.
struct TDueAnswer {
    std::chrono::steady_clock::time_point Due;
    int Fd;
    sockaddr_in Peer;
};

// The child: binds the ports (well below the ephemeral range, clear of the ports the tests take
// just under it), reports them, and answers every information request, at once or `delayMs`
// after it came, from one epoll loop until the control pipe closes.
int ServeStandIns(std::size_t answering, std::size_t silent, std::size_t refused, int delayMs,
                  int portsOut, int controlIn) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event control{};
    control.events = EPOLLIN;
    control.data.u64 = static_cast<std::uint64_t>(controlIn);
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, controlIn, &control);

    TStandInPorts ports;
    constexpr std::uint64_t kSilentBit = std::uint64_t{1} << 32;
    for (int port = FirstEphemeralPort() - 2048; port > 1024 && ports.Refused.size() < refused;
         --port) {
        const int fd = BindLoopback(static_cast<std::uint16_t>(port));
        if (fd < 0) {
            continue;
        }
        const auto number = static_cast<std::uint16_t>(port);
        if (ports.Answering.size() < answering || ports.Silent.size() < silent) {
            const bool isSilent = ports.Answering.size() >= answering;
            (isSilent ? ports.Silent : ports.Answering).push_back(number);
            epoll_event entry{};
            entry.events = EPOLLIN;
            entry.data.u64 = static_cast<std::uint64_t>(fd) | (isSilent ? kSilentBit : 0);
            if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry) != 0) {
                return 1;
            }
        } else {
            ::close(fd);
            ports.Refused.push_back(number);
        }
    }
    const std::uint32_t counts[3] = {static_cast<std::uint32_t>(ports.Answering.size()),
                                     static_cast<std::uint32_t>(ports.Silent.size()),
                                     static_cast<std::uint32_t>(ports.Refused.size())};
    if (!WriteAll(portsOut, counts, sizeof counts) ||
        !WriteAll(portsOut, ports.Answering.data(), ports.Answering.size() * 2) ||
        !WriteAll(portsOut, ports.Silent.data(), ports.Silent.size() * 2) ||
        !WriteAll(portsOut, ports.Refused.data(), ports.Refused.size() * 2)) {
        return 1;
    }
    ::close(portsOut);

    const std::string reply = MakeModernReply({.Name = "Остреван: сервер для замера"});
    const std::string_view request("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25);
    std::vector<epoll_event> ready(256);
    char buffer[2048];
    std::deque<TDueAnswer> due;
    const auto delay = std::chrono::milliseconds(delayMs);
    for (;;) {
        int waitMs = -1;
        const auto now = std::chrono::steady_clock::now();
        while (!due.empty() && due.front().Due <= now) {
            const TDueAnswer& answer = due.front();
            ::sendto(answer.Fd, reply.data(), reply.size(), 0,
                     reinterpret_cast<const sockaddr*>(&answer.Peer), sizeof answer.Peer);
            due.pop_front();
        }
        if (!due.empty()) {
            // Rounded up: an answer goes out at its time or just after, never before.
            waitMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(due.front().Due - now).count());
        }
        const int count = ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), waitMs);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t data = ready[static_cast<std::size_t>(i)].data.u64;
            const int fd = static_cast<int>(data & 0xFFFFFFFF);
            if (fd == controlIn) {
                return 0;  // the benchmark is done (or gone)
            }
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t got = 0;
            while ((got = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&peer), &length)) >= 0) {
                if ((data & kSilentBit) == 0 && static_cast<std::size_t>(got) >= request.size() &&
                    std::memcmp(buffer, request.data(), request.size()) == 0) {
                    if (delayMs > 0) {
                        due.push_back({std::chrono::steady_clock::now() + delay, fd, peer});
                    } else {
                        ::sendto(fd, reply.data(), reply.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&peer), length);
                    }
                }
                length = sizeof peer;
            }
        }
    }
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

TServingChild::TServingChild(const std::function<int(int reportOut, int controlIn)>& serve) {
    int report[2];
    int control[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("stand-in servers: pipe() failed");
    }
    if (::pipe2(control, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("stand-in servers: pipe() failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(control[1]);
        ::_exit(serve(report[1], control[0]));
    }
    ::close(report[1]);
    ::close(control[0]);
    control_ = control[1];
    report_ = report[0];
}

bool TServingChild::ReadReport(void* data, std::size_t size) {
    return pid_ > 0 && ReadAll(report_, data, size);
}

void TServingChild::Stop() {
    if (report_ >= 0) {
        ::close(report_);
        report_ = -1;
    }
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

TStandIns::TStandIns(std::size_t answering, std::size_t silent, std::size_t refused, int delayMs)
    : child_([=](int reportOut, int controlIn) {
          return ServeStandIns(answering, silent, refused, delayMs, reportOut, controlIn);
      }) {
    std::uint32_t counts[3] = {};
    bool started = child_.ReadReport(counts, sizeof counts) && counts[0] == answering &&
                   counts[1] == silent && counts[2] == refused;
    if (started) {
        ports_.Answering.resize(answering);
        ports_.Silent.resize(silent);
        ports_.Refused.resize(refused);
        started = child_.ReadReport(ports_.Answering.data(), answering * 2) &&
                  child_.ReadReport(ports_.Silent.data(), silent * 2) &&
                  child_.ReadReport(ports_.Refused.data(), refused * 2);
    }
    if (!started) {
        child_.Stop();
        throw std::runtime_error("stand-in servers: not enough free ports below " +
                                 std::to_string(FirstEphemeralPort()));
    }
}

std::string WriteLines(const std::string& name, const std::vector<std::string>& lines) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("ostrevan-bench-" + std::to_string(::getpid()) + "-" + name))
                                 .string();
    std::ofstream list(path);
    for (const std::string& line : lines) {
        list << line << '\n';
    }
    if (!list) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string WriteList(const std::string& name, const std::vector<std::uint16_t>& ports) {
    std::vector<std::string> lines;
    lines.reserve(ports.size());
    for (const std::uint16_t port : ports) {
        lines.push_back("127.0.0.1:" + std::to_string(port));
    }
    return WriteLines(name, lines);
}
