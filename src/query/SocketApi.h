// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "address/NetAddress.h"

// The one place where the socket layer of the operating system shows through: BSD sockets on
// POSIX systems (SocketApi_posix.cpp), WinSock on Windows. Either family on POSIX systems; the
// Windows program keeps WinSock 1.1 and IPv4, so there an IPv6 socket cannot be made.

namespace SocketApi {

#ifdef _WIN32
using THandle = std::uintptr_t;  // SOCKET
#else
using THandle = int;
#endif
extern const THandle kInvalidHandle;

enum class TError {
    None,
    WouldBlock,  // nothing queued on a non-blocking socket
    Refused,     // the peer's port is closed (an ICMP port-unreachable came back)
    Failed,      // anything else
};

// Non-blocking from the start when asked (one system call fewer than SetNonBlocking after).
THandle CreateUdpSocket(TAddressFamily family = TAddressFamily::IPv4, bool nonBlocking = false);
void CloseSocket(THandle handle);
bool SetNonBlocking(THandle handle, bool nonBlocking);
// `peer` of the socket's own family.
bool Connect(THandle handle, const TSocketAddr& peer);
// The local port the socket is bound to (the system binds one at its first send); 0 when none.
std::uint16_t LocalPort(THandle handle);
void Shutdown(THandle handle);
// When a datagram arrived, on the steady clock: the system's receive time where it keeps one
// (SO_TIMESTAMPNS on Linux), else the time it was read.
using TArrival = std::chrono::steady_clock::time_point;

// Bytes sent or received, or -1 with `error` set.
long Send(THandle handle, const void* data, std::size_t size, TError& error);
long Receive(THandle handle, void* buffer, std::size_t size, int flags, TError& error,
             TArrival* arrived = nullptr);
enum class TWaitResult {
    Ready,        // readable, or an error to report
    TimedOut,     // `timeoutMs` passed
    Interrupted,  // a signal (or the system) cut the wait short: wait again for what is left
};
TWaitResult WaitReadable(THandle handle, int timeoutMs);
// Until any of `count` sockets (kMaxWaitHandles at the most) is readable.
inline constexpr std::size_t kMaxWaitHandles = 32;
TWaitResult WaitReadable(const THandle* handles, std::size_t count, int timeoutMs);

// Name services; these may block for as long as the system's resolver takes.
// The first IPv4 address, else the first IPv6 one (IPv4 only on Windows).
std::optional<TIpAddress> LookupHostName(const std::string& name);
std::optional<std::uint16_t> LookupServicePort(const std::string& name);

}  // namespace SocketApi

// ---- One unconnected socket for many servers (TQueryBatch) ----
// Every datagram names its peer; a reply's source address and port say whose it is.

namespace SocketApi {

// Readies a fresh socket of `family` to ask many servers: a receive buffer of about
// `receiveBufferBytes` where the system grants it, and (Linux) IP_RECVERR or IPV6_RECVERR, so that
// an unconnected socket learns which peer's port was refused. Returns the receive buffer's size
// as the system reports it (0 when unknown).
int PrepareBatchSocket(THandle handle, int receiveBufferBytes,
                       TAddressFamily family = TAddressFamily::IPv4);
// Bytes sent, or -1 with `error` set (WouldBlock: the send buffer is full, try again later).
long SendTo(THandle handle, const void* data, std::size_t size, const TSocketAddr& peer,
            TError& error);
// One datagram and its source. Or -1 with `error`: WouldBlock when nothing is queued; Refused
// for a port-unreachable report, with `source` that of the refused request (port 0 when the
// system does not say); Failed for any other error or report (read on).
long ReceiveFrom(THandle handle, void* buffer, std::size_t size, TSocketAddr& source, TError& error,
                 TArrival* arrived = nullptr);

// One datagram of ReceiveMany: its length, where it came from, when it arrived.
struct TReceived {
    std::size_t Size = 0;
    TSocketAddr Source;
    TArrival Arrived{};
};
// Up to `count` queued datagrams in one call where the system offers it (recvmmsg), the i-th
// into `buffers + i * size`: how many came. Or -1 with `error` as ReceiveFrom gives it (for a
// refusal, `out[0].Source` is the refused peer); a report of an error comes alone.
long ReceiveMany(THandle handle, char* buffers, std::size_t size, TReceived* out, std::size_t count,
                 TError& error);

// ReceiveMany by one ReceiveFrom a datagram, for systems without a call for many.
inline long ReceiveOneByOne(THandle handle, char* buffers, std::size_t size, TReceived* out,
                            std::size_t count, TError& error) {
    std::size_t got = 0;
    for (; got < count; ++got) {
        TError one = TError::None;
        const long received = ReceiveFrom(handle, buffers + got * size, size, out[got].Source, one,
                                          &out[got].Arrived);
        if (received < 0) {
            if (got == 0) {
                error = one;
                return -1;
            }
            break;  // what was read comes first; the error, if it lasts, on the next call
        }
        out[got].Size = static_cast<std::size_t>(received);
    }
    error = TError::None;
    return static_cast<long>(got);
}

}  // namespace SocketApi
