// SPDX-License-Identifier: MIT
// The batch's sockets against fixture servers on loopback: each send port its own local port,
// each reply read from the socket of the send it answers, refusals named, and the time up to
// which every datagram was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/SendSockets.h"
#include "stand-in/FixtureServer.h"

namespace {

using namespace std::chrono;

constexpr std::uint32_t kLoopback = 0x7F000001;

TFixtureScript Echo() {
    return [](const std::string& request, int) { return std::vector<TFixtureAction>{{request}}; };
}

struct TRead {
    std::string Bytes;
    int Port = -1;
    TSocketAddr Source;
    TQueryClock::time_point Arrived;
};

// Rounds, waiting on the sockets between them, until `count` datagrams came (or two seconds).
std::vector<TRead> ReadUntil(TSendSockets& sockets, std::size_t count,
                             std::vector<TSocketAddr>* refused = nullptr) {
    std::vector<TRead> read;
    const auto giveUp = TQueryClock::now() + seconds(2);
    while (read.size() < count && (refused == nullptr || refused->empty()) &&
           TQueryClock::now() < giveUp) {
        SocketApi::THandle handles[2 * kMaxSendPorts];
        SocketApi::WaitReadable(handles, sockets.Handles(handles), 50);
        sockets.ReadRound(
            [&read](const SocketApi::TReceived& received, const char* bytes, int port) {
                read.push_back(
                    {std::string(bytes, received.Size), port, received.Source, received.Arrived});
            },
            [refused](const TSocketAddr& peer) {
                ASSERT_NE(refused, nullptr) << "a refusal nobody expected";
                refused->push_back(peer);
            });
    }
    return read;
}

struct TFamily {
    const char* Name;
    TFixtureBind Bind;
    TIpAddress Host;
};

std::vector<TFamily> Families() {
    std::vector<TFamily> families{{"IPv4", TFixtureBind::Loopback, kLoopback}};
#ifndef _WIN32  // the Windows program asks over IPv4 alone
    std::array<std::uint8_t, 16> loopback6{};
    loopback6[15] = 1;
    families.push_back({"IPv6", TFixtureBind::LoopbackIPv6, TIpAddress::FromIPv6(loopback6)});
#endif
    return families;
}

// Sends from ports 0 and 2 of three: a socket each, made at its first send, each its own local
// port, and each echo read back with the port it was sent from.
TEST(SendSockets, EachSendPortItsOwnSocketAndItsRepliesBack) {
    for (const TFamily& family : Families()) {
        SCOPED_TRACE(family.Name);
        TFixtureServer server(Echo(), 0, family.Bind);
        const TSocketAddr peer{family.Host, server.Port()};
        TSendSockets sockets(3, 1 << 20, TSendSockets::kReadAtOnce);
        SocketApi::THandle handles[2 * kMaxSendPorts];
        EXPECT_EQ(sockets.Handles(handles), 1u);  // the first IPv4 socket, from the start
        EXPECT_FALSE(sockets.SentAny());

        ASSERT_EQ(sockets.Send(peer, 0, "port 0"), TSendSockets::TSent::Sent);
        ASSERT_EQ(sockets.Send(peer, 2, "port 2"), TSendSockets::TSent::Sent);
        ASSERT_EQ(sockets.Send(peer, 2, "port 2"), TSendSockets::TSent::Sent);
        EXPECT_TRUE(sockets.SentAny());
        EXPECT_EQ(sockets.Handles(handles), family.Host.IsIPv4() ? 2u : 3u);

        const std::vector<TRead> read = ReadUntil(sockets, 3);
        ASSERT_EQ(read.size(), 3u);
        TQueryClock::time_point latest{};
        for (const TRead& datagram : read) {
            EXPECT_EQ(datagram.Bytes, "port " + std::to_string(datagram.Port));
            EXPECT_EQ(datagram.Source, peer);
            latest = std::max(latest, datagram.Arrived);
        }
        // A round that found the queues empty read everything that came before it.
        sockets.ReadRound([](const SocketApi::TReceived&, const char*,
                             int) { ADD_FAILURE() << "a datagram nobody sent"; },
                          [](const TSocketAddr&) { ADD_FAILURE() << "a refusal"; });
        EXPECT_GE(sockets.CaughtUpTo(), latest);

        std::uint16_t ports[kMaxSendPorts]{};
        sockets.LocalPorts(family.Host, ports);
        EXPECT_NE(ports[0], 0);
        EXPECT_EQ(ports[1], 0);  // never sent from
        EXPECT_NE(ports[2], 0);
        EXPECT_NE(ports[0], ports[2]);
        EXPECT_EQ(server.RequestPorts(),
                  (std::vector<std::uint16_t>{ports[0], ports[2], ports[2]}));
    }
}

// Two servers each answering from a send port of its own: many datagrams queued on two sockets,
// none lost, each from the socket it was sent from, read one call after another.
TEST(SendSockets, ManyRepliesOnSeveralSocketsAllRead) {
    TFixtureServer first(Echo());
    TFixtureServer second(Echo());
    const TSocketAddr firstPeer{kLoopback, first.Port()};
    const TSocketAddr secondPeer{kLoopback, second.Port()};
    TSendSockets sockets(2, 1 << 20, 4);  // a few datagrams a call: many calls
    constexpr int kEach = 40;
    for (int i = 0; i < kEach; ++i) {
        // Each its own datagram: a letter for its server, then its number.
        const std::string number = std::to_string(i);
        ASSERT_EQ(sockets.Send(firstPeer, 0, std::string("a").append(number)),
                  TSendSockets::TSent::Sent);
        ASSERT_EQ(sockets.Send(secondPeer, 1, std::string("b").append(number)),
                  TSendSockets::TSent::Sent);
    }
    ASSERT_TRUE(first.WaitForRequests(kEach, 2000));
    ASSERT_TRUE(second.WaitForRequests(kEach, 2000));
    const std::vector<TRead> read = ReadUntil(sockets, 2 * kEach);
    ASSERT_EQ(read.size(), 2u * kEach);
    std::set<std::string> seen;
    for (const TRead& datagram : read) {
        EXPECT_EQ(datagram.Port, datagram.Bytes[0] == 'a' ? 0 : 1) << datagram.Bytes;
        EXPECT_EQ(datagram.Source, datagram.Bytes[0] == 'a' ? firstPeer : secondPeer);
        seen.insert(datagram.Bytes);
    }
    EXPECT_EQ(seen.size(), 2u * kEach);
}

#ifndef _WIN32  // WinSock does not say which peer refused an unconnected socket's datagram
TEST(SendSockets, ARefusalNamesItsPeer) {
    std::uint16_t closed = 0;
    {
        const TFixtureServer gone(Echo());
        closed = gone.Port();
    }
    TFixtureServer open(Echo());
    TSendSockets sockets(1, 1 << 20, TSendSockets::kReadAtOnce);
    const TSocketAddr closedPeer{kLoopback, closed};
    ASSERT_EQ(sockets.Send(closedPeer, 0, "anyone?"), TSendSockets::TSent::Sent);
    std::vector<TSocketAddr> refused;
    ReadUntil(sockets, 1, &refused);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], closedPeer);

    // The socket goes on: the next reply is read as before.
    ASSERT_EQ(sockets.Send({kLoopback, open.Port()}, 0, "hello"), TSendSockets::TSent::Sent);
    const std::vector<TRead> read = ReadUntil(sockets, 1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Bytes, "hello");
}
#endif

}  // namespace
