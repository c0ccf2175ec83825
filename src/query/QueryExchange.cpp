// SPDX-License-Identifier: MIT
#include "query/QueryExchange.h"

#include <memory>

using namespace std::chrono_literals;

namespace {

// The largest UDP payload over IPv4 fits, so a datagram is never cut short.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

// Drops what earlier queries left queued (late replies, second replies, port-unreachable
// reports), so that this query's report answers this query. Nothing has been asked yet, so all
// of it is stale; a peer that keeps sending holds this for kMaxDiscard at the most.
constexpr auto kMaxDiscard = 100ms;

void DiscardStale(TUdpSocket& socket, char* buffer) {
    const auto start = TQueryClock::now();
    while (TQueryClock::now() - start < kMaxDiscard) {
        // A stale port-unreachable report is dropped like a stale datagram; anything else ends it.
        if (socket.ReceiveBuf(buffer, kReceiveBufferSize) < 0 &&
            socket.LastError() != SocketApi::TError::Refused) {
            return;
        }
    }
}

int MillisecondsUntil(TQueryClock::time_point at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - TQueryClock::now());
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

// The send is dated before it is made: over loopback the reply can be there, and stamped,
// before the send call has returned.
bool Send(TUdpSocket& socket, TQuerySession& session) {
    const std::string_view request = session.Request();
    const auto now = TQueryClock::now();
    if (socket.SendBuf(request.data(), request.size()) < 0) {
        session.Fail(WhySendFailed(socket));
        return false;
    }
    session.Sent(now);
    return true;
}

// Reads what is queued after a wait said the socket is ready, feeding it to the session, dated
// by arrival. It hands back to the loop when a re-send falls due; past the deadline it reads on
// only what arrived before the deadline, so no answer that came in time is lost and no flood
// holds the query beyond it.
void ReceiveQueued(TUdpSocket& socket, TQuerySession& session, char* buffer) {
    while (!session.Done()) {
        SocketApi::TArrival arrived{};
        const long received = socket.ReceiveBuf(buffer, kReceiveBufferSize, 0, &arrived);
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
        if (session.Receive(datagram, arrived)) {
            Send(socket, session);  // the answer to a challenge
        }
        const auto now = TQueryClock::now();
        if (arrived > session.Deadline() ||
            (now >= session.NextEvent() && session.NextEvent() < session.Deadline())) {
            return;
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
            const int left = MillisecondsUntil(session.NextEvent());
            if (left == 0) {
                // At the deadline, what came before it is read first.
                if (session.NextEvent() == session.Deadline()) {
                    ReceiveQueued(socket, session, buffer.get());
                }
                if (session.Tick(TQueryClock::now())) {
                    Send(socket, session);  // a re-send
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
