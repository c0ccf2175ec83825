// SPDX-License-Identifier: MIT
#include "query/SocketApi.h"

#include "address/NativeAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#ifdef __linux__
#include <linux/errqueue.h>
#endif
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace SocketApi {

const THandle kInvalidHandle = -1;

namespace {

TError ErrorFromErrno(int code) {
    switch (code) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
            return TError::WouldBlock;
        case ECONNREFUSED:
            return TError::Refused;
        default:
            return TError::Failed;
    }
}

// Room for the receive time, and for the error report of IP_RECVERR.
constexpr std::size_t kControlBytes = 512;

// Now on both clocks, read as close together as the thread gets them: a pair read across a
// preemption would misdate every stamp by its length, so the closest of a few pairs is taken.
void ReadBothClocks(TArrival& steady, timespec& wall) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TArrival before = std::chrono::steady_clock::now();
        timespec real{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        const TArrival after = std::chrono::steady_clock::now();
        if (after - before < best) {
            best = after - before;
            steady = before + (after - before) / 2;
            wall = real;
        }
        if (best < std::chrono::microseconds(2)) {
            return;
        }
    }
}

// The system stamps a datagram on the real-time clock as it arrives; the program's clocks are
// steady. The stamp's age at `wall` on the real-time clock dates it on the steady one, read at
// `readAt` beside it: one pair of clocks dates every datagram of one read.
TArrival ArrivalOf(const msghdr& message, TArrival readAt, const timespec& wall) {
#ifdef SO_TIMESTAMPNS
    for (const cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(entry))) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_TIMESTAMPNS) {
            continue;
        }
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
        const auto age = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                         std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        // A real-time clock set back since would date it in the future: then it came just now.
        if (age > std::chrono::nanoseconds(0)) {
            return readAt - std::chrono::duration_cast<TArrival::duration>(age);
        }
        return readAt;
    }
#else
    (void)message;
    (void)wall;
#endif
    return readAt;
}

TArrival ArrivalOf(const msghdr& message) {
    TArrival readAt{};
    timespec wall{};
    ReadBothClocks(readAt, wall);
    return ArrivalOf(message, readAt, wall);
}

}  // namespace

THandle CreateUdpSocket(TAddressFamily family, bool nonBlocking) {
    const int domain = family == TAddressFamily::IPv4 ? AF_INET : AF_INET6;
    const THandle handle = ::socket(
        domain, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), IPPROTO_UDP);
#ifdef SO_TIMESTAMPNS
    if (handle >= 0) {
        const int on = 1;
        ::setsockopt(handle, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
#endif
    return handle;
}

void CloseSocket(THandle handle) {
    ::close(handle);
}

bool SetNonBlocking(THandle handle, bool nonBlocking) {
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, wanted) == 0;
}

void Shutdown(THandle handle) {
    ::shutdown(handle, SHUT_RDWR);
}

long Send(THandle handle, const void* data, std::size_t size, TError& error) {
    const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
    error = sent < 0 ? ErrorFromErrno(errno) : TError::None;
    return static_cast<long>(sent);
}

long Receive(THandle handle, void* buffer, std::size_t size, int flags, TError& error,
             TArrival* arrived) {
    char control[kControlBytes];
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(handle, &message, flags);
    error = received < 0 ? ErrorFromErrno(errno) : TError::None;
    if (received >= 0 && arrived != nullptr) {
        *arrived = ArrivalOf(message);
    }
    return static_cast<long>(received);
}

TWaitResult WaitReadable(THandle handle, int timeoutMs) {
    return WaitReadable(&handle, 1, timeoutMs);
}

TWaitResult WaitReadable(const THandle* handles, std::size_t count, int timeoutMs) {
    pollfd entries[kMaxWaitHandles]{};
    count = count < kMaxWaitHandles ? count : kMaxWaitHandles;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = {handles[i], POLLIN | POLLPRI, 0};
    }
    const int ready = ::poll(entries, static_cast<nfds_t>(count), timeoutMs);
    if (ready > 0) {
        return TWaitResult::Ready;
    }
    if (ready == 0) {
        return TWaitResult::TimedOut;
    }
    // EINTR is a signal; anything else (EINVAL, ENOMEM) would come straight back, so it is
    // reported as ready and the receive that follows tells the error.
    return errno == EINTR ? TWaitResult::Interrupted : TWaitResult::Ready;
}

std::optional<std::uint16_t> LookupServicePort(const std::string& name) {
    servent entry{};
    servent* result = nullptr;
    std::vector<char> scratch(4096);
    if (::getservbyname_r(name.c_str(), nullptr, &entry, scratch.data(), scratch.size(), &result) !=
            0 ||
        result == nullptr) {
        return std::nullopt;
    }
    return ntohs(static_cast<std::uint16_t>(result->s_port));
}

// ---- One unconnected socket for many servers ----

namespace {

// Takes one report off the socket's error queue (IP_RECVERR, IPV6_RECVERR). Its message's name is
// where the refused datagram was going; the ICMP sender (the offender) may be a router and says
// nothing of the port.
long ReceiveErrorReport(THandle handle, TSocketAddr& source, TError& error) {
#ifdef __linux__
    sockaddr_storage destination{};
    char control[kControlBytes];
    char first = 0;
    iovec part{&first, 1};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        error = TError::WouldBlock;
        return -1;
    }
    error = TError::Failed;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
        const bool v4 = entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_RECVERR;
        const bool v6 = entry->cmsg_level == IPPROTO_IPV6 && entry->cmsg_type == IPV6_RECVERR;
        if (!v4 && !v6) {
            continue;
        }
        sock_extended_err report{};
        std::memcpy(&report, CMSG_DATA(entry), sizeof report);
        const bool icmp =
            report.ee_origin == SO_EE_ORIGIN_ICMP || report.ee_origin == SO_EE_ORIGIN_ICMP6;
        const auto refused = FromNative(&destination, message.msg_namelen);
        if (icmp && report.ee_errno == ECONNREFUSED && refused) {
            error = TError::Refused;
            source = *refused;
        }
    }
    return -1;
#else
    (void)handle;
    (void)source;
    error = TError::WouldBlock;
    return -1;
#endif
}

}  // namespace

int PrepareBatchSocket(THandle handle, int receiveBufferBytes, TAddressFamily family) {
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
#ifdef __linux__
    const int on = 1;
    if (family == TAddressFamily::IPv4) {
        ::setsockopt(handle, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    } else {
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    }
#else
    (void)family;
#endif
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
        return 0;
    }
    return granted;
}

long SendTo(THandle handle, const void* data, std::size_t size, const TSocketAddr& peer,
            TError& error) {
    const TNativeAddress native = ToNative(peer);
    ssize_t sent = -1;
    // A report pending for an earlier datagram (another server's refused port) fails the next
    // send once on Linux; the report itself stays queued for the receiver, so send again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        sent = ::sendto(handle, data, size, MSG_NOSIGNAL, native.Get(), native.Length);
        if (sent >= 0 || (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH &&
                          errno != EINTR)) {
            break;
        }
    }
    error = sent < 0 ? ErrorFromErrno(errno) : TError::None;
    if (error == TError::Refused) {
        error = TError::Failed;  // never this peer's answer: that comes through the receiver
    }
    return static_cast<long>(sent);
}

long ReceiveFrom(THandle handle, void* buffer, std::size_t size, TSocketAddr& source, TError& error,
                 TArrival* arrived) {
    sockaddr_storage from{};
    char control[kControlBytes];
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(handle, &message, MSG_DONTWAIT);
    source = {};
    if (received >= 0) {
        error = TError::None;
        if (arrived != nullptr) {
            *arrived = ArrivalOf(message);
        }
        if (const auto known = FromNative(&from, message.msg_namelen)) {
            source = *known;
        }
        return static_cast<long>(received);
    }
    // An empty queue, or a pending error that only says a report came: either way the reports
    // wait on the error queue (a wait keeps saying "ready" until it is read).
    const TError plain = ErrorFromErrno(errno);
    const long report = ReceiveErrorReport(handle, source, error);
    if (error == TError::WouldBlock && plain != TError::WouldBlock) {
        error = TError::Failed;
    }
    return report;
}

long ReceiveMany(THandle handle, char* buffers, std::size_t size, TReceived* out, std::size_t count,
                 TError& error) {
    constexpr std::size_t kMost = 32;
    count = std::min(count, kMost);
    mmsghdr messages[kMost];
    iovec parts[kMost];
    sockaddr_storage from[kMost];
    char control[kMost][kControlBytes];
    for (std::size_t i = 0; i < count; ++i) {
        parts[i] = {buffers + i * size, size};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof from[i];
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    const int got =
        ::recvmmsg(handle, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (got == 0) {
        error = TError::WouldBlock;  // never for datagrams; nothing was read
        return -1;
    }
    if (got < 0) {
        // Nothing queued, or a pending error that only says a report came: either way the
        // reports wait on the error queue, as in ReceiveFrom.
        const TError plain = ErrorFromErrno(errno);
        ReceiveErrorReport(handle, out[0].Source, error);
        if (error == TError::WouldBlock && plain != TError::WouldBlock) {
            error = TError::Failed;
        }
        return -1;
    }
    TArrival readAt{};
    timespec wall{};
    ReadBothClocks(readAt, wall);
    for (int i = 0; i < got; ++i) {
        const msghdr& message = messages[i].msg_hdr;
        out[i].Size = messages[i].msg_len;
        out[i].Arrived = ArrivalOf(message, readAt, wall);
        const auto known = FromNative(&from[i], message.msg_namelen);
        out[i].Source = known.value_or(TSocketAddr{});
    }
    error = TError::None;
    return got;
}

}  // namespace SocketApi
