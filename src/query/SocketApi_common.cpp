// SPDX-License-Identifier: MIT
// What the two socket layers share: connect() and getaddrinfo() mean the same on POSIX systems
// and in WinSock.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <memory>

#include "address/NativeAddress.h"
#include "query/SocketApi.h"

namespace SocketApi {

// Wraps three system calls for both platforms, with ToNative() and FromNative() converting between
// the program's addresses and sockaddr forms; a failure comes back as false, 0 or an empty
// optional, without the system's error code.
bool Connect(THandle handle, const TSocketAddr& peer) {
    const TNativeAddress native = ToNative(peer);
    return ::connect(handle, native.Get(), native.Length) == 0;
}

std::uint16_t LocalPort(THandle handle) {
    sockaddr_storage native{};
    // Goes in as the room available and comes back as the size of the address written, which
    // FromNative() then needs.
    socklen_t length = sizeof native;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&native), &length) != 0) {
        return 0;
    }
    const auto address = FromNative(reinterpret_cast<const sockaddr*>(&native), length);
    return address ? address->Port : 0;
}

std::optional<TIpAddress> LookupHostName(const std::string& name) {
    addrinfo hints{};
#ifdef _WIN32
    hints.ai_family = AF_INET;  // the Windows program asks IPv4 alone
#else
    hints.ai_family = AF_UNSPEC;
#endif
    // With no socket type given, getaddrinfo() may list the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    // Frees the whole list on every return below, including the early one inside the loop.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::optional<TIpAddress> first;
    // For a list of IPv6 A, IPv6 B, IPv4 C, `first` keeps A, B is passed over and C is returned;
    // without C the answer is A. Entries that FromNative() cannot convert are skipped.
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto address = FromNative(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen));
        if (address && address->Host.IsIPv4()) {
            return address->Host;
        }
        if (address && !first) {
            first = address->Host;
        }
    }
    return first;
}

}  // namespace SocketApi
