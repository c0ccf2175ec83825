// SPDX-License-Identifier: MIT
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using TClock = std::chrono::steady_clock;

// Returns a connected TCP socket that the caller must close, or -1 with nothing left open. When
// `from` is given, the socket is bound to that local address first; its port stays 0, so the
// kernel picks a free one.
int ConnectLoopback(std::uint16_t port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// Loops because send may accept only part of the bytes. False means the connection failed,
// possibly after some bytes had gone out.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the process.
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Reads into `out` until the peer closes (true) or the time is up (false).
bool ReadUntilClosed(int fd, std::string& out, int timeoutMs) {
    // Fixed once, so a peer that trickles bytes cannot stretch the wait.
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return true;  // closed, or reset
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

// The answer ends where the server closes, not at a declared length. If the server keeps the
// connection open, the call lasts the whole time-out, and what arrived is still parsed.
THttpAnswer HttpExchange(std::uint16_t port, const std::string& request, int timeoutMs) {
    THttpAnswer answer;
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return answer;
    }
    std::string raw;
    SendAll(fd, request);  // a server that answers early may close before all is sent
    ReadUntilClosed(fd, raw, timeoutMs);
    ::close(fd);
    const std::size_t end = raw.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters, with the status code at offset 9, so a shorter text has no
    // full code to read.
    if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos || raw.size() < 12) {
        return answer;
    }
    answer.Status = std::atoi(raw.c_str() + 9);
    // Keeps the CRLF of the last header line, so every header line ends alike; the body starts
    // after all four separator bytes.
    answer.Headers = raw.substr(0, end + 2);
    answer.Body = raw.substr(end + 4);
    return answer;
}

// Each line in `headers` must bring its own CRLF, as the blank line that ends the request follows
// directly. HTTP/1.0 has the server close by default, which HttpExchange waits for.
THttpAnswer HttpGet(std::uint16_t port, const std::string& path, int timeoutMs,
                    const std::string& headers) {
    return HttpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n",
                        timeoutMs);
}

THttpConnection::THttpConnection(std::uint16_t port, const char* from)
    : fd_(ConnectLoopback(port, from)) {
    if (fd_ < 0) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

THttpConnection::~THttpConnection() {
    ::close(fd_);
}

bool THttpConnection::Send(const std::string& bytes) {
    return SendAll(fd_, bytes);
}

THttpAnswer THttpConnection::Get(const std::string& path, int timeoutMs) {
    if (!SendGet(path)) {
        return {};
    }
    return ReceiveAnswer(timeoutMs);
}

bool THttpConnection::SendGet(const std::string& path) {
    return Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Takes one answer off the front of `received_`, framed by Content-Length. On a time-out, a close
// or a missing length it returns a default answer and leaves the bytes read so far in `received_`.
THttpAnswer THttpConnection::ReceiveAnswer(int timeoutMs) {
    THttpAnswer answer;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t headersEnd = std::string::npos;
    std::size_t length = 0;
    char buffer[65536];
    for (;;) {
        if (headersEnd == std::string::npos) {
            headersEnd = received_.find("\r\n\r\n");
            if (headersEnd != std::string::npos) {
                const std::size_t field = received_.find("Content-Length: ");
                // A match beyond the headers belongs to the body or to a following answer.
                if (field == std::string::npos || field > headersEnd) {
                    return answer;
                }
                length = std::strtoul(received_.c_str() + field + 16, nullptr, 10);
            }
        }
        // Tested before polling, since an earlier read may already have brought the whole answer.
        // With headersEnd 80 and length 5, 89 bytes are needed.
        if (headersEnd != std::string::npos && received_.size() >= headersEnd + 4 + length) {
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return answer;
        }
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return answer;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    answer.Status = std::atoi(received_.c_str() + 9);
    answer.Headers = received_.substr(0, headersEnd + 2);
    answer.Body = received_.substr(headersEnd + 4, length);
    // Bytes past this answer stay for the next call.
    received_.erase(0, headersEnd + 4 + length);
    return answer;
}

// Bytes that arrive before the close are appended to `received_`, behind any left over there.
bool THttpConnection::WaitClosed(int timeoutMs) {
    return ReadUntilClosed(fd_, received_, timeoutMs);
}
