#include "QueryExchange.h"

#include <chrono>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The largest UDP payload over IPv4 fits, so a datagram is never cut short.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Bounds the clean-up before a query, should a peer flood the socket faster than we read.
constexpr int kMaxStaleDatagrams = 4096;

// Drops what earlier queries left queued (late replies, second replies, port-unreachable
// reports), so that this query's report answers this query.
void DiscardStale(TUdpSocket& socket, std::vector<char>& buffer) {
    for (int i = 0; i < kMaxStaleDatagrams; ++i) {
        // A stale port-unreachable report is dropped like a stale datagram; anything else ends it.
        if (socket.ReceiveBuf(buffer.data(), buffer.size()) < 0 &&
            socket.LastError() != SocketApi::TError::Refused) {
            return;
        }
    }
}

int MillisecondsLeft(TClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string Unanswered(TUdpSocket& socket) {
    socket.Close();
    return {};
}

}  // namespace

TDatagram ClassifyDatagram(std::string_view datagram) {
    if (datagram.size() < 5 || datagram.substr(0, 4) != "\xFF\xFF\xFF\xFF") {
        return {};
    }
    // Our own request coming back: a socket connected to a free port on this machine can be
    // given that very port as its own, and then hears itself.
    if (datagram[4] == kInfoRequest[4]) {
        return {};
    }
    if (datagram[4] == 'A') {
        if (datagram.size() < 9) {
            return {};
        }
        return {TDatagramKind::Challenge, datagram.substr(5, 4)};
    }
    return {TDatagramKind::Reply, {}};
}

std::string ExchangeQuery(TUdpSocket& socket, const std::string& hostText,
                          const std::string& portText) {
    socket.SetBlockMode(bmNonBlocking);
    socket.SetRemoteHost(hostText);
    socket.SetRemotePort(portText);
    socket.Open();
    if (!socket.Connected()) {
        return Unanswered(socket);
    }

    std::vector<char> buffer(kReceiveBufferSize);
    DiscardStale(socket, buffer);

    if (socket.SendBuf(kInfoRequest.data(), kInfoRequest.size()) < 0) {
        return Unanswered(socket);
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
    int challenges = 0;
    for (;;) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || !socket.WaitForData(left)) {
            return Unanswered(socket);
        }
        const long received = socket.ReceiveBuf(buffer.data(), buffer.size());
        if (received < 0) {
            if (socket.LastError() == SocketApi::TError::WouldBlock) {
                continue;
            }
            return Unanswered(socket);  // refused: nobody listens there
        }
        const std::string_view datagram(buffer.data(), static_cast<std::size_t>(received));
        const TDatagram meaning = ClassifyDatagram(datagram);
        switch (meaning.Kind) {
            case TDatagramKind::Ignored:
                break;
            case TDatagramKind::Challenge: {
                if (++challenges > kMaxChallenges) {
                    return Unanswered(socket);
                }
                std::string request(kInfoRequest);
                request.append(meaning.Challenge);
                if (socket.SendBuf(request.data(), request.size()) < 0) {
                    return Unanswered(socket);
                }
                break;
            }
            case TDatagramKind::Reply:
                return std::string(datagram);
        }
    }
}
