// SPDX-License-Identifier: MIT
#include "QueryExchange.h"

#include <memory>

namespace {

// The largest UDP payload over IPv4 fits, so a datagram is never cut short.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Bounds the clean-up before a query, and the datagrams read after one wait, should a peer flood
// the socket faster than we read.
constexpr int kMaxStaleDatagrams = 4096;
constexpr int kMaxDatagramsPerWait = 4096;

// Drops what earlier queries left queued (late replies, second replies, port-unreachable
// reports), so that this query's report answers this query.
void DiscardStale(TUdpSocket& socket, char* buffer) {
    for (int i = 0; i < kMaxStaleDatagrams; ++i) {
        // A stale port-unreachable report is dropped like a stale datagram; anything else ends it.
        if (socket.ReceiveBuf(buffer, kReceiveBufferSize) < 0 &&
            socket.LastError() != SocketApi::TError::Refused) {
            return;
        }
    }
}

int MillisecondsLeft(TQueryClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TQueryClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

TQueryFailure WhyUnconnected(const TUdpSocket& socket) {
    return socket.AddressError() == TAddressError::HostNotFound ? TQueryFailure::HostNotFound
                                                                : TQueryFailure::BadAddress;
}

TQueryFailure WhySendFailed(const TUdpSocket& socket) {
    // A port-unreachable report can come back at the send as well as at a receive.
    return socket.LastError() == SocketApi::TError::Refused ? TQueryFailure::Refused
                                                            : TQueryFailure::BadAddress;
}

bool Send(TUdpSocket& socket, TQuerySession& session) {
    const std::string& request = session.Request();
    if (socket.SendBuf(request.data(), request.size()) < 0) {
        session.Fail(WhySendFailed(socket));
        return false;
    }
    session.Sent(TQueryClock::now());
    return true;
}

// Reads what is queued after a wait said the socket is ready, feeding it to the session.
void ReceiveQueued(TUdpSocket& socket, TQuerySession& session, char* buffer) {
    for (int i = 0; i < kMaxDatagramsPerWait && !session.Done(); ++i) {
        const long received = socket.ReceiveBuf(buffer, kReceiveBufferSize);
        if (received < 0) {
            switch (socket.LastError()) {
                case SocketApi::TError::WouldBlock:
                case SocketApi::TError::None:
                    return;
                case SocketApi::TError::Refused:  // nobody listens there
                    session.Fail(TQueryFailure::Refused);
                    return;
                case SocketApi::TError::Failed:
                    session.Fail(TQueryFailure::NoAnswer);
                    return;
            }
            return;
        }
        const std::string_view datagram(buffer, static_cast<std::size_t>(received));
        if (session.Receive(datagram, TQueryClock::now())) {
            Send(socket, session);  // the answer to a challenge
        }
    }
}

}  // namespace

TQueryResult ExchangeQuery(TUdpSocket& socket, const std::string& hostText,
                           const std::string& portText, TQueryKind kind, TQueryOptions options) {
    socket.SetBlockMode(bmNonBlocking);
    socket.SetRemoteHost(hostText);
    socket.SetRemotePort(portText);
    socket.Open();

    TQuerySession session(kind, options);
    if (!socket.Connected()) {
        session.Fail(WhyUnconnected(socket));
    } else {
        const auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveBufferSize);
        DiscardStale(socket, buffer.get());
        Send(socket, session);
        while (!session.Done()) {
            const int left = MillisecondsLeft(session.Deadline());
            if (left == 0) {
                if (session.TimedOut()) {
                    Send(socket, session);  // a retry
                }
                continue;
            }
            // Interrupted or timed out: the loop looks at the deadline again and waits for what is
            // left of it.
            if (socket.WaitForData(left) == SocketApi::TWaitResult::Ready) {
                ReceiveQueued(socket, session, buffer.get());
            }
        }
    }
    TQueryResult result = session.TakeResult();
    if (!result.IsAnswered()) {
        socket.Close();
    }
    return result;
}
