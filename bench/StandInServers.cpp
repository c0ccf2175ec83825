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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "stand-in/ReplyWriter.h"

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
                  bool record, int portsOut, int controlIn) {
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
        if (record) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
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
    if (!record) {
        ::close(portsOut);
    }

    const std::string reply = MakeModernReply({.Name = "Остреван: сервер для замера"});
    std::vector<std::int64_t> arrivals;  // the kernel's stamps, in nanoseconds of its real time
    char stampBytes[256];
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
                // The benchmark is done (or gone); what was recorded goes back first.
                if (record) {
                    const std::uint64_t recorded = arrivals.size();
                    WriteAll(portsOut, &recorded, sizeof recorded);
                    WriteAll(portsOut, arrivals.data(), arrivals.size() * sizeof arrivals[0]);
                    ::close(portsOut);
                }
                return 0;
            }
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t got = 0;
            for (;;) {
                iovec part{buffer, sizeof buffer};
                msghdr message{};
                message.msg_name = &peer;
                message.msg_namelen = length;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = record ? stampBytes : nullptr;
                message.msg_controllen = record ? sizeof stampBytes : 0;
                got = ::recvmsg(fd, &message, 0);
                if (got < 0) {
                    break;
                }
                length = message.msg_namelen;
                for (cmsghdr* entry = record ? CMSG_FIRSTHDR(&message) : nullptr; entry != nullptr;
                     entry = CMSG_NXTHDR(&message, entry)) {
                    if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec stamp{};
                        std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
                        arrivals.push_back(std::int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec);
                    }
                }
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

std::vector<char> TServingChild::StopAndReadRest() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    std::vector<char> rest;
    char chunk[65536];
    for (ssize_t got; report_ >= 0 && (got = ::read(report_, chunk, sizeof chunk)) > 0;) {
        rest.insert(rest.end(), chunk, chunk + got);
    }
    Stop();
    return rest;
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

TStandIns::TStandIns(std::size_t answering, std::size_t silent, std::size_t refused, int delayMs,
                     bool recordArrivals)
    : child_([=](int reportOut, int controlIn) {
          return ServeStandIns(answering, silent, refused, delayMs, recordArrivals, reportOut,
                               controlIn);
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

std::vector<std::int64_t> TStandIns::StopAndTakeArrivals() {
    const std::vector<char> rest = child_.StopAndReadRest();
    std::uint64_t count = 0;
    if (rest.size() < sizeof count) {
        return {};
    }
    std::memcpy(&count, rest.data(), sizeof count);
    std::vector<std::int64_t> arrivals(
        std::min<std::size_t>(count, (rest.size() - sizeof count) / sizeof(std::int64_t)));
    std::memcpy(arrivals.data(), rest.data() + sizeof count,
                arrivals.size() * sizeof(std::int64_t));
    return arrivals;
}
