// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <unordered_map>

// A whole request within a bound of its start. libmicrohttpd closes a connection that stays
// silent for its idle time, but a client that sends one byte now and then is never silent: it
// would hold its connection, and enough of them every connection. The guard knows each
// connection's socket and when its current request began, and shuts down the socket of one whose
// request has not come whole by its deadline; libmicrohttpd then closes it as any broken one.
class TRequestGuard {
public:
    explicit TRequestGuard(std::chrono::milliseconds bound);
    ~TRequestGuard();
    TRequestGuard(const TRequestGuard&) = delete;
    TRequestGuard& operator=(const TRequestGuard&) = delete;

    // A connection opened (its socket), its request came whole (the exporter works on it: no
    // deadline then), it was answered (the next request's clock starts), it closed. `id` is the
    // connection's own context, unique while it is open.
    void Opened(const void* id, int socket);
    void Whole(const void* id);
    void Answered(const void* id);
    void Closed(const void* id);
    // The connections between requests whose client has closed its side: libmicrohttpd has not
    // read their end yet, but they hold their place no more.
    std::size_t PeersGone();

private:
    struct TWatched {
        int Socket = -1;
        bool Working = false;
        bool Shut = false;
        std::chrono::steady_clock::time_point Deadline;
    };
    void Watch();

    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<const void*, TWatched> connections_;
    bool stop_ = false;
    std::thread watcher_;
};
