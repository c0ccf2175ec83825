// SPDX-License-Identifier: MIT
#include "http/RequestGuard.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// How often the guard looks: a late request is cut within this much of its deadline.
constexpr std::chrono::milliseconds kLook(100);

}  // namespace

TRequestGuard::TRequestGuard(std::chrono::milliseconds bound)
    : bound_(bound), watcher_([this] { Watch(); }) {}

TRequestGuard::~TRequestGuard() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void TRequestGuard::Opened(const void* id, int socket) {
    const std::lock_guard lock(mutex_);
    connections_[id] = {socket, false, false, TClock::now() + bound_};
}

void TRequestGuard::Whole(const void* id) {
    const std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.Working = true;
    }
}

void TRequestGuard::Answered(const void* id) {
    const std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.Working = false;
        found->second.Deadline = TClock::now() + bound_;
    }
}

void TRequestGuard::Closed(const void* id) {
    const std::lock_guard lock(mutex_);
    connections_.erase(id);
}

std::size_t TRequestGuard::PeersGone() {
    std::vector<pollfd> idle;
    {
        const std::lock_guard lock(mutex_);
        idle.reserve(connections_.size());
        for (const auto& [id, watched] : connections_) {
            if (!watched.Working) {
                idle.push_back({watched.Socket, POLLRDHUP, 0});
            }
        }
    }
    // Asked from libmicrohttpd's loop, the one thread that closes these sockets: each is still
    // open while it is polled.
    if (idle.empty() || ::poll(idle.data(), idle.size(), 0) <= 0) {
        return 0;
    }
    std::size_t gone = 0;
    for (const pollfd& socket : idle) {
        gone += (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    return gone;
}

void TRequestGuard::Watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, kLook, [this] { return stop_; });
        const TClock::time_point now = TClock::now();
        for (auto& [id, watched] : connections_) {
            // The socket stays open until libmicrohttpd closes it, after Closed() has removed it
            // under this lock: it cannot be another connection's by now.
            if (!watched.Working && !watched.Shut && now > watched.Deadline) {
                ::shutdown(watched.Socket, SHUT_RDWR);
                watched.Shut = true;
            }
        }
    }
}
