// SPDX-License-Identifier: MIT
// ostrevan-side-by-side: the client side of bench/side-by-side-blackbox.sh, which asks the
// exporter and Prometheus's blackbox exporter the same questions. Each command prints one line,
// a cell of the script's table. Every connection goes to 127.0.0.1 (from other loopback
// addresses where a command says so); nothing is looked up.
//
//   ostrevan-side-by-side ports N                  N free TCP ports on 127.0.0.1
//   ostrevan-side-by-side listen SECONDS           a TCP listener that accepts and closes
//   ostrevan-side-by-side send PORT [--half-close] [--timeout MS] < REQUEST
//   ostrevan-side-by-side takeover PORT PATH COUNT
//   ostrevan-side-by-side drain PID PORT PATH
//   ostrevan-side-by-side flood PORT FIRST_USER:PASSWORD USER:PASSWORD

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "HttpCrowd.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

sockaddr_in Loopback(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

// A socket bound to 127.0.0.1 on a port the system picks; -1 when it cannot be made.
int BoundSocket(int type, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A connected TCP socket to 127.0.0.1:`port` from `from` (host order); -1 with errno set.
int ConnectFrom(std::uint16_t port, std::uint32_t from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback(0, from);
    const sockaddr_in server = Loopback(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
        return fd;
    }
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    errno = error;
    return -1;
}

int Ports(int count) {
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        std::uint16_t port = 0;
        held.push_back(BoundSocket(SOCK_STREAM, port));
        std::printf("%s%u", i ? " " : "", port);
    }
    std::printf("\n");
    for (const int fd : held) {
        ::close(fd);
    }
    return 0;
}

// Accepts and closes every connection for `seconds`: a TCP target that the blackbox exporter's
// tcp prober can connect to, costing neither exporter anything.
int Listen(int seconds) {
    std::uint16_t port = 0;
    const int fd = BoundSocket(SOCK_STREAM, port);
    if (fd < 0 || ::listen(fd, 4096) != 0) {
        return 1;
    }
    std::printf("%u\n", port);
    std::fflush(stdout);
    const auto end = TClock::now() + std::chrono::seconds(seconds);
    while (TClock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) > 0) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ::close(client);
            }
        }
    }
    return 0;
}

// What came back on `fd` within `timeoutMs` of `start`: the status, or how the server kept
// still, in words for the table.
std::string WhatCameBack(int fd, TClock::time_point start, int timeoutMs) {
    std::string got;
    char text[128];
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    while (got.find("\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            std::snprintf(text, sizeof text, "silence for %.0f s", timeoutMs / 1000.0);
            return got.empty() ? text : "a part of a line, then " + std::string(text);
        }
        char buffer[512];
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(count));
    }
    const double ms = MsSince(start);
    if (got.rfind("HTTP/1.", 0) == 0 && got.size() >= 12) {
        std::snprintf(text, sizeof text, "%s in %.1f ms", got.substr(9, 3).c_str(), ms);
    } else if (got.empty()) {
        std::snprintf(text, sizeof text, "closed, no answer, in %.1f ms", ms);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes that are not HTTP, in %.1f ms", got.size(), ms);
    }
    return text;
}

// Sends standard input as it is, half-closes if asked, and tells what came back.
int Send(std::uint16_t port, bool halfClose, int timeoutMs) {
    const std::string request{std::istreambuf_iterator<char>(std::cin),
                              std::istreambuf_iterator<char>()};
    const int fd = ConnectFrom(port, INADDR_LOOPBACK);
    if (fd < 0) {
        std::printf("%s\n", errno == ECONNREFUSED ? "connection refused" : std::strerror(errno));
        return 0;
    }
    const auto start = TClock::now();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (halfClose) {
        ::shutdown(fd, SHUT_WR);
    }
    std::printf("%s\n", WhatCameBack(fd, start, timeoutMs).c_str());
    ::close(fd);
    return 0;
}

// An honest client's probes on 127.0.0.1 beside 700 reconnecting connections from 70 addresses.
int Takeover(std::uint16_t port, const std::string& path, int count) {
    const THttpCrowd crowd(port, 70, 10);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the crowd in place first
    const TProbeSeries series =
        RunProbeSeries(port, path, count, 100, 2000, [](const auto& a) { return a.Status == 200; });
    std::printf("%d of %d answered, p50 %.1f ms, p99 %.1f ms (crowd: %zu connections made)\n",
                series.Answered, series.Count, Quantile(series.Ms, 0.5), Quantile(series.Ms, 0.99),
                crowd.Connects());
    return 0;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

// A request that waits (`path`, "{udp}" made a silent UDP port and "{tcp}" a listener that
// never answers) is in flight when SIGTERM comes; then a newcomer connects and asks /-/ready.
int Drain(pid_t pid, std::uint16_t port, std::string path) {
    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
    const int udp = BoundSocket(SOCK_DGRAM, udpPort);
    const int tcp = BoundSocket(SOCK_STREAM, tcpPort);
    if (udp < 0 || tcp < 0 || ::listen(tcp, 64) != 0) {
        return 1;
    }
    path =
        Replace(Replace(path, "{udp}", std::to_string(udpPort)), "{tcp}", std::to_string(tcpPort));
    THttpAnswer inFlight;
    double inFlightMs = 0;
    std::thread slow([&] {
        const auto start = TClock::now();
        inFlight = HttpGet(port, path, 5000);
        inFlightMs = MsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string ready;
    const int fd = ConnectFrom(port, INADDR_LOOPBACK);
    if (fd < 0) {
        ready = errno == ECONNREFUSED ? "connect refused" : std::strerror(errno);
    } else {
        const std::string get = "GET /-/ready HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        const auto start = TClock::now();
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        ready = "connected, /-/ready: " + WhatCameBack(fd, start, 3000);
        ::close(fd);
    }
    slow.join();
    std::printf("%s; the request in flight: %s after %.0f ms\n", ready.c_str(),
                inFlight.Status ? std::to_string(inFlight.Status).c_str() : "no answer",
                inFlightMs);
    ::close(udp);
    ::close(tcp);
    return 0;
}

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8U) | (k < taken ? static_cast<std::uint8_t>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= taken ? kAlphabet[(group >> (18 - 6 * k)) & 63U] : '=';
        }
    }
    return out;
}

std::string AuthorizedGet(const std::string& credentials) {
    return "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           Base64(credentials) + "\r\n\r\n";
}

// A valid login's time, and its status.
std::string Login(std::uint16_t port, const std::string& credentials) {
    const auto start = TClock::now();
    const THttpAnswer answer = HttpExchange(port, AuthorizedGet(credentials), 10000);
    char text[64];
    std::snprintf(text, sizeof text, "%d in %.1f ms", answer.Status, MsSince(start));
    return text;
}

// Wrong passwords from 127.0.0.2, 200 a second for `seconds`, each on a new connection and
// none waited for: a flood that does not slow down when the server does. Answers counted.
void WrongPasswords(std::uint16_t port, const std::string& user, int seconds, int& sent,
                    int& answered) {
    const std::string request = AuthorizedGet(user + ":not-the-password");
    std::vector<pollfd> open;
    const auto start = TClock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (int i = 0; TClock::now() < end; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * i));
        const int fd = ConnectFrom(port, 0x7F000002U);
        if (fd >= 0) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            open.push_back({fd, POLLIN, 0});
            ++sent;
        }
        ::poll(open.data(), open.size(), 0);
        for (auto it = open.begin(); it != open.end();) {
            if (it->revents != 0 || open.size() > 400) {
                char buffer[16];
                answered += ::recv(it->fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0 ? 1 : 0;
                ::close(it->fd);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const pollfd& entry : open) {
        ::close(entry.fd);
    }
}

// One user's first valid login alone; then another's first, from 127.0.0.1, a second into a
// flood of wrong passwords for that same user from 127.0.0.2.
int Flood(std::uint16_t port, const std::string& first, const std::string& second) {
    const std::string alone = Login(port, first);
    int sent = 0;
    int answered = 0;
    std::thread flood(
        [&] { WrongPasswords(port, second.substr(0, second.find(':')), 3, sent, answered); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string during = Login(port, second);
    flood.join();
    std::printf("first login alone %s; during the flood %s (wrong ones: %d sent, %d answered)\n",
                alone.c_str(), during.c_str(), sent, answered);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ostrevan-side-by-side ports N | listen SECONDS | send PORT "
                 "[--half-close] [--timeout MS] | takeover PORT PATH COUNT | drain PID PORT PATH "
                 "| flood PORT USER:PASSWORD USER:PASSWORD\n");
    return 2;
}

std::uint16_t PortOf(const std::string& text) {
    return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    if (command == "ports" && args.size() == 2) {
        return Ports(std::atoi(args[1].c_str()));
    }
    if (command == "listen" && args.size() == 2) {
        return Listen(std::atoi(args[1].c_str()));
    }
    if (command == "send" && args.size() >= 2) {
        bool halfClose = false;
        int timeoutMs = 5000;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--half-close") {
                halfClose = true;
            } else if (args[i] == "--timeout" && i + 1 < args.size()) {
                timeoutMs = std::atoi(args[++i].c_str());
            } else {
                return Usage();
            }
        }
        return Send(PortOf(args[1]), halfClose, timeoutMs);
    }
    if (command == "takeover" && args.size() == 4) {
        return Takeover(PortOf(args[1]), args[2], std::atoi(args[3].c_str()));
    }
    if (command == "drain" && args.size() == 4) {
        return Drain(static_cast<pid_t>(std::atoi(args[1].c_str())), PortOf(args[2]), args[3]);
    }
    if (command == "flood" && args.size() == 4) {
        return Flood(PortOf(args[1]), args[2], args[3]);
    }
    return Usage();
}
