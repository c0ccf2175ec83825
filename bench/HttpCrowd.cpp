// SPDX-License-Identifier: MIT
#include "HttpCrowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace {

using TClock = std::chrono::steady_clock;

// A trickling member's head: a request line and a header line that never ends.
constexpr char kHead[] = "GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Crowd: ";
constexpr std::size_t kHeadSize = sizeof kHead - 1;
constexpr int kTrickleMs = 1000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch())
        .count();
}

}  // namespace

THttpCrowd::THttpCrowd(std::uint16_t port, int addresses, int perAddress, int lifeMs)
    : port_(port), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) {
        throw std::runtime_error("epoll_create1() failed");
    }
    for (int address = 1; address <= addresses; ++address) {
        for (int i = 0; i < perAddress; ++i) {
            members_.push_back({.Address = address, .Trickles = i % 2 == 1});
        }
    }
    for (std::size_t index = 0; index < members_.size(); ++index) {
        Connect(index);
    }
    thread_ = std::thread([this, lifeMs] { Run(lifeMs); });
}

THttpCrowd::~THttpCrowd() {
    stop_ = true;
    thread_.join();
    for (std::size_t index = 0; index < members_.size(); ++index) {
        Drop(index);
    }
    ::close(epoll_);
}

// A new connection for member `index`, started without waiting for it: the loop learns when it
// is made, refused or closed.
void THttpCrowd::Connect(std::size_t index) {
    TMember& member = members_[index];
    member.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (member.Fd < 0) {
        return;  // out of descriptors for now: the trickle pass tries again
    }
    // The port is chosen at connect(), for the whole address: ten members share 127.0.1.N.
    const int one = 1;
    ::setsockopt(member.Fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000100U + static_cast<std::uint32_t>(member.Address));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port_);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u64 = index;
    if (::bind(member.Fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(member.Fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
         errno != EINPROGRESS) ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, member.Fd, &event) != 0) {
        ::close(member.Fd);
        member.Fd = -1;
        return;
    }
    member.Connected = false;
    member.Sent = 0;
    member.NextByteMs = NowMs() + static_cast<std::int64_t>(index % kTrickleMs);
    ++connects_;
}

void THttpCrowd::Drop(std::size_t index) {
    TMember& member = members_[index];
    if (member.Fd >= 0) {
        ::close(member.Fd);  // closing also takes it out of the epoll set
        member.Fd = -1;
        if (member.Connected) {
            --open_;
        }
        member.Connected = false;
    }
}

void THttpCrowd::OnEvent(std::size_t index, std::uint32_t events) {
    TMember& member = members_[index];
    if ((events & EPOLLOUT) != 0 && !member.Connected) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(member.Fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            Drop(index);
            Connect(index);
            return;
        }
        member.Connected = true;
        ++open_;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = index;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, member.Fd, &event);
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        char buffer[4096];
        const ssize_t got = ::recv(member.Fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN) || (events & (EPOLLHUP | EPOLLERR)) != 0) {
            Drop(index);
            Connect(index);  // at once, as the crowd does
        }
    }
}

// One byte from each trickling member whose moment has come; a member without a socket (out
// of descriptors earlier) connects again.
void THttpCrowd::Trickle(std::int64_t nowMs) {
    for (std::size_t index = 0; index < members_.size(); ++index) {
        TMember& member = members_[index];
        if (member.Fd < 0) {
            Connect(index);
            continue;
        }
        if (!member.Trickles || !member.Connected || nowMs < member.NextByteMs) {
            continue;
        }
        const char byte = member.Sent < kHeadSize ? kHead[member.Sent] : 'a';
        if (::send(member.Fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
            ++member.Sent;
        }
        member.NextByteMs = nowMs + kTrickleMs;
    }
}

void THttpCrowd::Run(int lifeMs) {
    const std::int64_t endMs = NowMs() + lifeMs;
    epoll_event events[256];
    while (!stop_ && NowMs() < endMs) {
        const int ready = ::epoll_wait(epoll_, events, 256, 20);
        for (int i = 0; i < ready; ++i) {
            OnEvent(static_cast<std::size_t>(events[i].data.u64), events[i].events);
        }
        Trickle(NowMs());
    }
}

TProbeSeries RunProbeSeries(std::uint16_t port, const std::string& path, int count, int intervalMs,
                            int timeoutMs,
                            const std::function<bool(const THttpAnswer&)>& answered) {
    TProbeSeries series;
    series.Count = count;
    const auto start = TClock::now();
    const auto end = start + std::chrono::milliseconds(count * intervalMs + 10000);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * intervalMs));
        const auto sent = TClock::now();
        if (sent >= end) {
            series.Ms.push_back(timeoutMs);
            continue;
        }
        const THttpAnswer answer = HttpGet(port, path, timeoutMs);
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - sent).count();
        const bool ok = answered(answer);
        series.Answered += ok ? 1 : 0;
        series.Ms.push_back(ok ? ms : timeoutMs);
    }
    return series;
}

double Quantile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index =
        static_cast<std::size_t>(std::lround(fraction * static_cast<double>(samples.size() - 1)));
    return samples[index];
}
