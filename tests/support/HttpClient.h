// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// A small HTTP/1.0 client over a raw TCP socket on 127.0.0.1, for the exporter's tests and its
// benchmark: it sends exactly the bytes it is given, so that a test can send a malformed, huge or
// unfinished request too. Every wait is bounded.

struct THttpAnswer {
    int Status = 0;  // 0: no status line came (closed at once, or timed out)
    std::string Headers;
    std::string Body;
};

// Sends `request` as it is and reads until the server closes or `timeoutMs` passes.
THttpAnswer HttpExchange(std::uint16_t port, const std::string& request, int timeoutMs);
// GET `path` (with `headers`, each line ending in "\r\n").
THttpAnswer HttpGet(std::uint16_t port, const std::string& path, int timeoutMs = 5000,
                    const std::string& headers = "");

// One TCP connection held open, for the slow and idle clients.
class THttpConnection {
public:
    // From `from`, another loopback address (127.0.0.2...), when given: the exporter counts
    // connections by address. Throws std::runtime_error.
    explicit THttpConnection(std::uint16_t port, const char* from = nullptr);
    ~THttpConnection();
    THttpConnection(const THttpConnection&) = delete;
    THttpConnection& operator=(const THttpConnection&) = delete;

    bool Send(const std::string& bytes);
    // GET `path` over this connection, kept open (HTTP/1.1), as Prometheus asks: the answer
    // must carry its Content-Length. Status 0 when none came within `timeoutMs`.
    THttpAnswer Get(const std::string& path, int timeoutMs = 5000);
    // The same in two steps, so that one thread can have many requests out at once.
    bool SendGet(const std::string& path);
    THttpAnswer ReceiveAnswer(int timeoutMs = 5000);
    // Waits (boundedly) until the server closes the connection; what it sent before is kept.
    bool WaitClosed(int timeoutMs);
    const std::string& Received() const { return received_; }

private:
    int fd_ = -1;
    std::string received_;
};
