// SPDX-License-Identifier: MIT
#include "batch/SendSockets.h"

#include <stdexcept>

void TSocketHandle::Close() {
    if (Valid()) {
        SocketApi::CloseSocket(handle_);
        handle_ = SocketApi::kInvalidHandle;
    }
}

bool TSocketHandle::Open(TAddressFamily family, int receiveBufferBytes, int* granted) {
    handle_ = SocketApi::CreateUdpSocket(family, true);
    if (!Valid()) {
        return false;
    }
    const int size = SocketApi::PrepareBatchSocket(handle_, receiveBufferBytes, family);
    if (granted != nullptr) {
        *granted = size;
    }
    return true;
}

TSendSockets::TSendSockets(int sendPorts, int receiveBufferBytes, std::size_t readAtOnce)
    : sendPorts_(std::clamp(sendPorts, 1, kMaxSendPorts)),
      receiveBufferBytes_(receiveBufferBytes),
      readAtOnce_(std::clamp<std::size_t>(readAtOnce, 1, kReadAtOnce)) {
    // The first IPv4 socket at once; every other when a send first needs it.
    if (!sockets_[0][0].Open(TAddressFamily::IPv4, receiveBufferBytes_, &granted_)) {
        throw std::runtime_error("cannot create a UDP socket");
    }
    // Left unwritten until datagrams come: only the pages they fill are ever resident.
    slab_.reset(new char[readAtOnce_ * kSlotSize]);
}

// The socket of send port `port` for an address of that family, made at its first use; none
// when the system gives none (then, for the first port of IPv6, none is asked for again).
TSocketHandle* TSendSockets::For(const TIpAddress& address, int port) {
    const std::size_t family = address.IsIPv4() ? 0 : 1;
    TSocketHandle& socket = sockets_[family][port];
    if (socket.Valid()) {
        return &socket;
    }
    if (family == 1 && port == 0) {
        if (ipv6Tried_) {
            return nullptr;
        }
        ipv6Tried_ = true;
    }
    const TAddressFamily kind = family == 0 ? TAddressFamily::IPv4 : TAddressFamily::IPv6;
    return socket.Open(kind, receiveBufferBytes_, nullptr) ? &socket : nullptr;
}

TSendSockets::TSent TSendSockets::Send(const TSocketAddr& peer, int port, std::string_view bytes) {
    const TSocketHandle* socket = For(peer.Host, port);
    if (socket == nullptr) {
        return TSent::NoSocket;
    }
    SocketApi::TError error = SocketApi::TError::None;
    if (SocketApi::SendTo(socket->Get(), bytes.data(), bytes.size(), peer, error) < 0) {
        return error == SocketApi::TError::WouldBlock ? TSent::WouldBlock : TSent::Failed;
    }
    sentAny_ = true;
    return TSent::Sent;
}

std::size_t TSendSockets::Handles(SocketApi::THandle* handles) const {
    std::size_t count = 0;
    for (const auto& family : sockets_) {
        for (int port = 0; port < sendPorts_; ++port) {
            if (family[port].Valid()) {
                handles[count++] = family[port].Get();
            }
        }
    }
    return count;
}

void TSendSockets::LocalPorts(const TIpAddress& address,
                              std::uint16_t (&ports)[kMaxSendPorts]) const {
    const std::size_t family = address.IsIPv4() ? 0 : 1;
    for (int port = 0; port < kMaxSendPorts; ++port) {
        ports[port] = port < sendPorts_ && sockets_[family][port].Valid()
                          ? SocketApi::LocalPort(sockets_[family][port].Get())
                          : 0;
    }
}

void TSendSockets::NoteCaughtUp() {
    caughtUpTo_ = TQueryClock::time_point::max();
    for (std::size_t family = 0; family < 2; ++family) {
        for (int port = 0; port < sendPorts_; ++port) {
            if (sockets_[family][port].Valid()) {
                caughtUpTo_ = std::min(caughtUpTo_, caughtUp_[family][port]);
            }
        }
    }
}
