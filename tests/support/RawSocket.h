// SPDX-License-Identifier: MIT
#pragma once

// A raw TCP connection of a test's own, for what an HTTP client library would not send: framing
// faults, half-closes, connections held idle or never read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A TCP connection of the test's own to `host` (127.0.0.1 or ::1), from another loopback
// address when `from` is given: a server counts connections by address.
class TRawSocket {
public:
    TRawSocket(const char* host, std::uint16_t port, const char* from = nullptr) {
        const bool v6 = std::string_view(host).find(':') != std::string_view::npos;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (v6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            connected_ = ::inet_pton(AF_INET6, host, &to.sin6_addr) == 1 &&
                         ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            return;
        }
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                return;
            }
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        connected_ = ::inet_pton(AF_INET, host, &to.sin_addr) == 1 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~TRawSocket() { ::close(fd_); }
    TRawSocket(const TRawSocket&) = delete;
    TRawSocket& operator=(const TRawSocket&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void HalfClose() { ::shutdown(fd_, SHUT_WR); }
    // What came until the server closed (or reset) the connection; none when it had not
    // within `bound`.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds bound) {
        std::string got;
        const std::chrono::steady_clock::time_point deadline =
            std::chrono::steady_clock::now() + bound;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0) {
                continue;
            }
            const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return got;
            }
            got.append(buffer, static_cast<std::size_t>(count));
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};
