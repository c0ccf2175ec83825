// SPDX-License-Identifier: MIT
// What only WinSock does differently: its start-up, its error codes and its cut datagrams.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "query/QueryExchange.h"
#include "query/UdpSocket.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

using namespace std::chrono;

TEST(Winsock, StartedAsVersionOneOne) {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    ::WSACleanup();
}

TEST(Winsock, WithoutTheSocketLayerAQueryIsUnansweredAndSilent) {
    // Stop WinSock for as many users as it has, run a query, then start it again as often.
    int users = 0;
    while (::WSACleanup() == 0) {
        ++users;
    }
    TUdpSocket socket;
    const auto start = steady_clock::now();
    EXPECT_FALSE(ExchangeQuery(socket, "127.0.0.1", "27015").IsAnswered());
    EXPECT_LT(steady_clock::now() - start, milliseconds(kQueryTimeoutMs));
    EXPECT_FALSE(socket.Active());
    for (int i = 0; i < users; ++i) {
        WSADATA data{};
        ASSERT_EQ(::WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
}

TEST(Winsock, ADatagramLargerThanTheBufferGivesItsFirstBytes) {
    const std::string reply = TReplyWriter().Header('m').String(std::string(300, 'N')).Bytes();
    TFixtureServer server(Fixture::Answer(reply));
    TUdpSocket socket;
    socket.SetBlockMode(bmNonBlocking);
    socket.SetRemoteHost("127.0.0.1");
    socket.SetRemotePort(std::to_string(server.Port()));
    socket.Open();
    ASSERT_TRUE(socket.Connected());
    ASSERT_EQ(socket.SendBuf(kInfoRequest.data(), kInfoRequest.size()),
              static_cast<long>(kInfoRequest.size()));
    ASSERT_EQ(socket.WaitForData(5000), SocketApi::TWaitResult::Ready);
    char buffer[16] = {};
    EXPECT_EQ(socket.ReceiveBuf(buffer, sizeof buffer), 16);
    EXPECT_EQ(socket.LastError(), SocketApi::TError::None);
    EXPECT_EQ(std::string(buffer, sizeof buffer), reply.substr(0, 16));
    // The rest of that datagram is gone; nothing else is queued.
    EXPECT_EQ(socket.ReceiveBuf(buffer, sizeof buffer), -1);
    EXPECT_EQ(socket.LastError(), SocketApi::TError::WouldBlock);
}

TEST(Winsock, ServiceNamesAndHostNamesComeFromTheSystemFiles) {
    EXPECT_EQ(SocketApi::LookupServicePort("domain"), std::uint16_t{53});
    EXPECT_EQ(SocketApi::LookupServicePort("no-such-service"), std::nullopt);
    EXPECT_EQ(SocketApi::LookupHostName("localhost"), TIpAddress(0x7F000001));
}

}  // namespace
