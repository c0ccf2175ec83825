#include "SocketApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

THandle CreateUdpSocket() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void CloseHandle(THandle handle) {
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

bool Connect(THandle handle, std::uint32_t address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    return ::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

void Shutdown(THandle handle) {
    ::shutdown(handle, SHUT_RDWR);
}

long Send(THandle handle, const void* data, std::size_t size, TError& error) {
    const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL);
    error = sent < 0 ? ErrorFromErrno(errno) : TError::None;
    return static_cast<long>(sent);
}

long Receive(THandle handle, void* buffer, std::size_t size, int flags, TError& error) {
    const ssize_t received = ::recv(handle, buffer, size, flags);
    error = received < 0 ? ErrorFromErrno(errno) : TError::None;
    return static_cast<long>(received);
}

TWaitResult WaitReadable(THandle handle, int timeoutMs) {
    pollfd entry{handle, POLLIN | POLLPRI, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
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

std::optional<std::uint32_t> LookupHostName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    return ntohl(address->sin_addr.s_addr);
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

}  // namespace SocketApi
