// SPDX-License-Identifier: MIT
#pragma once

// TSocketAddr to and from the system's socket address structures, for the sources that call
// the system's socket functions only (the socket layer, the HTTP server): it includes the system's
// socket headers.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <optional>

#include "address/NetAddress.h"

namespace SocketApi {

// Moves addresses across the system's socket interface by copying bytes between a family's own
// structure and sockaddr_storage, which has room for either family. ToNative sets Storage and
// Length together, for a call that takes Get() with that Length; FromNative goes back and gives
// none for what it cannot read. Ports and IPv4 numbers swap byte order on the way; IPv6 bytes are
// in network order on both sides.
struct TNativeAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

inline TNativeAddress ToNative(const TSocketAddr& address) {
    TNativeAddress native;
    if (address.Host.IsIPv4()) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(address.Host.IPv4());
        peer.sin_port = htons(address.Port);
        std::memcpy(&native.Storage, &peer, sizeof peer);
        native.Length = sizeof peer;
    } else {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        std::memcpy(&peer.sin6_addr, address.Host.Bytes().data(), 16);
        peer.sin6_port = htons(address.Port);
        std::memcpy(&native.Storage, &peer, sizeof peer);
        native.Length = sizeof peer;
    }
    return native;
}

inline std::optional<TSocketAddr> FromNative(const void* address, socklen_t length) {
    sockaddr_storage storage{};
    // Checked before the copy, which would otherwise run past storage; socklen_t is signed on some
    // systems, so a negative length is turned away before the cast.
    if (length <= 0 || static_cast<std::size_t>(length) > sizeof storage) {
        return std::nullopt;
    }
    std::memcpy(&storage, address, static_cast<std::size_t>(length));
    if (storage.ss_family == AF_INET && static_cast<std::size_t>(length) >= sizeof(sockaddr_in)) {
        sockaddr_in peer{};
        std::memcpy(&peer, &storage, sizeof peer);
        return TSocketAddr{TIpAddress(ntohl(peer.sin_addr.s_addr)), ntohs(peer.sin_port)};
    }
    if (storage.ss_family == AF_INET6 && static_cast<std::size_t>(length) >= sizeof(sockaddr_in6)) {
        sockaddr_in6 peer{};
        std::memcpy(&peer, &storage, sizeof peer);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &peer.sin6_addr, 16);
        return TSocketAddr{TIpAddress::FromIPv6(bytes), ntohs(peer.sin6_port)};
    }
    return std::nullopt;
}

}  // namespace SocketApi
