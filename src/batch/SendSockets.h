// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "address/NetAddress.h"
#include "query/QuerySession.h"
#include "query/SocketApi.h"

// A socket handle of the batch's own: unconnected, non-blocking, closed with its object.
class TSocketHandle {
public:
    TSocketHandle() = default;
    ~TSocketHandle() { Close(); }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    SocketApi::THandle Get() const { return handle_; }
    bool Valid() const { return handle_ != SocketApi::kInvalidHandle; }
    void Close();
    // Makes a socket of `family` readied for a batch; false when none can be had.
    bool Open(TAddressFamily family, int receiveBufferBytes, int* granted);

private:
    SocketApi::THandle handle_ = SocketApi::kInvalidHandle;
};

// The batch's sockets: for each family (IPv4 first; IPv6 made when first needed), one for each
// send of a question's schedule, so that each send leaves from a local port of its own and a
// reply, coming back to the port of the send it answers, names it (its round trip is then
// exact). Each is made at its first use: a batch whose servers all answer their first send has
// one socket a family. A round reads them in turns, each datagram dated by its arrival.
class TSendSockets {
public:
    // The largest UDP payload over IPv4 fits, so a datagram is never cut short.
    static constexpr std::size_t kSlotSize = 64 * 1024;
    // Datagrams read in one call (recvmmsg where the system has it).
    static constexpr std::size_t kReadAtOnce = 16;
    // Reading takes turns with sending: a round reads for at most this long (or until the
    // queues are empty).
    static constexpr std::chrono::milliseconds kReadRound{2};

    // `sendPorts` (1 to kMaxSendPorts) sockets a family, each asking the system for a receive
    // queue of `receiveBufferBytes`, read `readAtOnce` (1 to kReadAtOnce) datagrams a call. Makes
    // the first IPv4 socket; throws std::runtime_error when the system gives none.
    TSendSockets(int sendPorts, int receiveBufferBytes, std::size_t readAtOnce);

    int SendPorts() const { return sendPorts_; }
    // The receive queue the system granted the first socket (0 when unknown).
    int Granted() const { return granted_; }

    // Whether a socket for `address`'s family is there, or can be made (send port 0's; when
    // IPv6's cannot, it is not asked for again).
    bool Reaches(const TIpAddress& address) { return For(address, 0) != nullptr; }

    enum class TSent { Sent, NoSocket, WouldBlock, Failed };
    // Sends `bytes` to `peer` from the socket of send port `port`. NoSocket: no descriptor left
    // for that port; WouldBlock: its send buffer is full, try again later.
    TSent Send(const TSocketAddr& peer, int port, std::string_view bytes);
    // Whether anything was sent: until then nothing can have come.
    bool SentAny() const { return sentAny_; }

    // The sockets a round reads, into `handles` (room for 2 * kMaxSendPorts); how many.
    std::size_t Handles(SocketApi::THandle* handles) const;
    // The local port of each send port in `address`'s family, 0 where no socket was made.
    void LocalPorts(const TIpAddress& address, std::uint16_t (&ports)[kMaxSendPorts]) const;

    // Reads what is queued until every queue is empty or the round's time is up, the two
    // families' sockets and their ports taking turns: `onDatagram(received, bytes, port)` for
    // each datagram, with the send port whose socket it came to, and `onRefused(peer)` for a
    // report that `peer`'s port is closed.
    template <typename TOnDatagram, typename TOnRefused>
    void ReadRound(const TOnDatagram& onDatagram, const TOnRefused& onRefused);
    // After a round: every datagram that arrived before this has been read, on every socket.
    TQueryClock::time_point CaughtUpTo() const { return caughtUpTo_; }

private:
    TSocketHandle* For(const TIpAddress& address, int port);
    // What is queued on one socket, up to readAtOnce_ datagrams in one call; false when its
    // queue was empty.
    template <typename TOnDatagram, typename TOnRefused>
    bool ReadSome(std::size_t family, int port, const TOnDatagram& onDatagram,
                  const TOnRefused& onRefused);
    void NoteCaughtUp();

    int sendPorts_ = 1;
    int receiveBufferBytes_ = 0;
    int granted_ = 0;
    TSocketHandle sockets_[2][kMaxSendPorts];
    bool ipv6Tried_ = false;
    bool sentAny_ = false;
    // Datagrams read at once: their slots, kSlotSize each, and what came in them.
    std::size_t readAtOnce_ = kReadAtOnce;
    std::unique_ptr<char[]> slab_;
    std::array<SocketApi::TReceived, kReadAtOnce> received_{};
    TQueryClock::time_point caughtUp_[2][kMaxSendPorts]{};
    TQueryClock::time_point caughtUpTo_{};
};

template <typename TOnDatagram, typename TOnRefused>
void TSendSockets::ReadRound(const TOnDatagram& onDatagram, const TOnRefused& onRefused) {
    const auto roundEnd = TQueryClock::now() + kReadRound;
    bool more[2][kMaxSendPorts]{};
    bool any = false;
    for (std::size_t family = 0; family < 2; ++family) {
        for (int port = 0; port < sendPorts_; ++port) {
            more[family][port] = sockets_[family][port].Valid();
            any = any || more[family][port];
        }
    }
    while (any) {
        any = false;
        for (std::size_t family = 0; family < 2; ++family) {
            for (int port = 0; port < sendPorts_; ++port) {
                if (more[family][port]) {
                    more[family][port] = ReadSome(family, port, onDatagram, onRefused);
                    any = any || more[family][port];
                }
            }
        }
        if (TQueryClock::now() >= roundEnd) {
            break;
        }
    }
    NoteCaughtUp();
}

template <typename TOnDatagram, typename TOnRefused>
bool TSendSockets::ReadSome(std::size_t family, int port, const TOnDatagram& onDatagram,
                            const TOnRefused& onRefused) {
    const auto before = TQueryClock::now();
    SocketApi::TError error = SocketApi::TError::None;
    TQueryClock::time_point& caughtUp = caughtUp_[family][port];
    const long got = SocketApi::ReceiveMany(sockets_[family][port].Get(), slab_.get(), kSlotSize,
                                            received_.data(), readAtOnce_, error);
    if (got < 0) {
        if (error == SocketApi::TError::WouldBlock) {
            caughtUp = before;
            return false;
        }
        // A report: a refusal names its peer; any other, nobody's.
        if (error == SocketApi::TError::Refused) {
            onRefused(received_[0].Source);
        }
        return true;
    }
    for (long i = 0; i < got; ++i) {
        const SocketApi::TReceived& datagram = received_[static_cast<std::size_t>(i)];
        caughtUp = std::max(caughtUp, datagram.Arrived);
        onDatagram(datagram, slab_.get() + static_cast<std::size_t>(i) * kSlotSize, port);
    }
    // Even a short read may leave datagrams queued (behind an error the system reports on the
    // next call): only an empty queue says everything that came before was read.
    return true;
}
