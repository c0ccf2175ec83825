// SPDX-License-Identifier: MIT
// The socket layer on Windows: WinSock. The program starts it (WSAStartup, version 1.1) before
// the window exists and cleans it up at exit; every call here assumes it is running and simply
// fails, as any other socket error, when it is not.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "address/NativeAddress.h"
#include "query/SocketApi.h"

namespace SocketApi {

const THandle kInvalidHandle = INVALID_SOCKET;

namespace {

TError ErrorFromWsa(int code) {
    switch (code) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
            return TError::WouldBlock;
        // A port-unreachable report on a connected datagram socket: Windows says WSAECONNRESET,
        // wine WSAECONNREFUSED.
        case WSAECONNRESET:
        case WSAECONNREFUSED:
            return TError::Refused;
        default:
            return TError::Failed;
    }
}

// WinSock takes int lengths; a datagram never comes near that limit.
int ClampedLength(std::size_t size) {
    constexpr std::size_t kMax = 0x7FFFFFFF;
    return static_cast<int>(size < kMax ? size : kMax);
}

}  // namespace

// IPv4 alone: the program keeps to WinSock 1.1, which knows no other family.
THandle CreateUdpSocket(TAddressFamily family, bool nonBlocking) {
    if (family != TAddressFamily::IPv4) {
        return INVALID_SOCKET;
    }
    const THandle handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle != INVALID_SOCKET && nonBlocking && !SetNonBlocking(handle, true)) {
        ::closesocket(handle);
        return INVALID_SOCKET;
    }
    return handle;
}

void CloseSocket(THandle handle) {
    ::closesocket(handle);
}

bool SetNonBlocking(THandle handle, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    // The header's FIONBIO is unsigned; ioctlsocket takes the same bits as a long.
    return ::ioctlsocket(handle, static_cast<long>(FIONBIO), &mode) == 0;
}

void Shutdown(THandle handle) {
    ::shutdown(handle, SD_BOTH);
}

long Send(THandle handle, const void* data, std::size_t size, TError& error) {
    const int sent = ::send(handle, static_cast<const char*>(data), ClampedLength(size), 0);
    error = sent == SOCKET_ERROR ? ErrorFromWsa(::WSAGetLastError()) : TError::None;
    return sent;
}

// WinSock keeps no receive time for a datagram: it is dated when read.
long Receive(THandle handle, void* buffer, std::size_t size, int flags, TError& error,
             TArrival* arrived) {
    if (arrived != nullptr) {
        *arrived = std::chrono::steady_clock::now();
    }
    const int received = ::recv(handle, static_cast<char*>(buffer), ClampedLength(size), flags);
    if (received == SOCKET_ERROR) {
        const int code = ::WSAGetLastError();
        // A datagram larger than the buffer: its first bytes are there, the rest is gone.
        if (code == WSAEMSGSIZE) {
            error = TError::None;
            return ClampedLength(size);
        }
        error = ErrorFromWsa(code);
        return -1;
    }
    error = TError::None;
    return received;
}

TWaitResult WaitReadable(THandle handle, int timeoutMs) {
    return WaitReadable(&handle, 1, timeoutMs);
}

TWaitResult WaitReadable(const THandle* handles, std::size_t count, int timeoutMs) {
    fd_set readable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count && i < kMaxWaitHandles; ++i) {
        FD_SET(handles[i], &readable);
        FD_SET(handles[i], &failed);
    }
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, &failed, &timeout);
    if (ready > 0) {
        return TWaitResult::Ready;
    }
    if (ready == 0) {
        return TWaitResult::TimedOut;
    }
    // WSAEINTR: a blocking call cancelled under us. Other errors are left to the receive.
    return ::WSAGetLastError() == WSAEINTR ? TWaitResult::Interrupted : TWaitResult::Ready;
}

std::optional<std::uint16_t> LookupServicePort(const std::string& name) {
    // WinSock keeps the result in storage of the calling thread; it is read at once.
    const servent* entry = ::getservbyname(name.c_str(), nullptr);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return ntohs(static_cast<u_short>(entry->s_port));
}

// ---- One unconnected socket for many servers ----
// WinSock reports a port-unreachable on an unconnected datagram socket as WSAECONNRESET from
// recvfrom (SIO_UDP_CONNRESET, on by default). Windows fills in the refused peer's address there;
// where the system leaves it empty (wine), the report cannot be matched and that server simply
// runs to its time-out.

int PrepareBatchSocket(THandle handle, int receiveBufferBytes, TAddressFamily) {
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferBytes),
                 sizeof receiveBufferBytes);
    int granted = 0;
    int length = sizeof granted;
    if (::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length) !=
        0) {
        return 0;
    }
    return granted;
}

long SendTo(THandle handle, const void* data, std::size_t size, const TSocketAddr& peer,
            TError& error) {
    const TNativeAddress native = ToNative(peer);
    const int sent = ::sendto(handle, static_cast<const char*>(data), ClampedLength(size), 0,
                              native.Get(), native.Length);
    error = sent == SOCKET_ERROR ? ErrorFromWsa(::WSAGetLastError()) : TError::None;
    if (error == TError::Refused) {
        error = TError::Failed;  // a report of an earlier datagram; the receiver reads those
    }
    return sent;
}

long ReceiveFrom(THandle handle, void* buffer, std::size_t size, TSocketAddr& source, TError& error,
                 TArrival* arrived) {
    if (arrived != nullptr) {
        *arrived = std::chrono::steady_clock::now();
    }
    sockaddr_storage from{};
    int length = sizeof from;
    int received = ::recvfrom(handle, static_cast<char*>(buffer), ClampedLength(size), 0,
                              reinterpret_cast<sockaddr*>(&from), &length);
    int code = received == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    // A datagram larger than the buffer: its first bytes are there, the rest is gone.
    if (code == WSAEMSGSIZE) {
        received = ClampedLength(size);
        code = 0;
    }
    const auto known = FromNative(&from, length);
    source = known.value_or(TSocketAddr{});
    if (code == 0) {
        error = TError::None;
        return received;
    }
    error = ErrorFromWsa(code);
    if (error != TError::Refused) {
        source = {};
    }
    return -1;
}

long ReceiveMany(THandle handle, char* buffers, std::size_t size, TReceived* out, std::size_t count,
                 TError& error) {
    return ReceiveOneByOne(handle, buffers, size, out, count, error);
}

}  // namespace SocketApi
