// SPDX-License-Identifier: MIT
// A server that floods the program with thousands of junk datagrams during one query: the query
// still ends within its bound, with the unavailable notice or the right report, and once the flood
// is over the next query on the same socket is answered right.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingForm.h"
#include "ReplyTestData.h"
#include "StressSupport.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "stand-in/SplitWriter.h"
#include "window/InfoClick.h"

namespace {

using namespace std::chrono;

const std::string kPing = "ping";

std::vector<TFixtureAction> Repeat(int count, const std::function<std::string(int)>& datagram) {
    std::vector<TFixtureAction> actions;
    actions.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        actions.push_back({datagram(i)});
    }
    return actions;
}

std::string Challenge(int i) {
    std::string challenge = Bytes("\xFF\xFF\xFF\xFF\x41");
    challenge.append(reinterpret_cast<const char*>(&i), 4);
    return challenge;
}

struct TFlood {
    const char* name;
    std::function<std::vector<TFixtureAction>()> junk;
};

void PrintTo(const TFlood& flood, std::ostream* out) {
    *out << flood.name;
}

const TFlood kFloods[] = {
    {"wrong header",
     [] {
         return Repeat(4000, [](int i) {
             return i % 2 ? Bytes("\xFF\xFF\xFF\xFEmjunk") : std::string(40, static_cast<char>(i));
         });
     }},
    {"split header",  // fragments of a split reply, and a header cut over two datagrams
     [] {
         return Repeat(4000, [](int i) {
             return i % 2
                        ? Bytes("\xFE\xFF\xFF\xFF\x01\x00\x00\x00\x02\x00") + std::string(100, 'x')
                        : (i % 4 ? Bytes("\xFF\xFF") : Bytes("\xFF\xFF\x6D\x00"));
         });
     }},
    {"endless challenges", [] { return Repeat(2000, Challenge); }},
    {"huge datagrams",
     [] {
         return Repeat(600, [](int i) {
             std::string huge(65507, static_cast<char>(i % 2 ? 0xFE : 0x00));
             return huge;
         });
     }},
    {"zero-length datagrams", [] { return Repeat(6000, [](int) { return std::string(); }); }},
    // Each declares 1 MiB of zeros behind a wrong CRC-32: a whole decompression to refuse it.
    {"compression bombs",
     [] {
         return Repeat(3000, [](int i) { return CompressionBomb(static_cast<std::uint32_t>(i)); });
     }},
};

// The fixture: while hostile, every request is answered with the flood (and, if asked, the reply
// after it); afterwards with the reply alone. "ping" is always answered with "pong", which tells
// the test that every flood queued before it has been sent.
class THostileServer {
public:
    THostileServer(const TFlood& flood, bool replyAfterFlood)
        : reply_(MakeOldReply({.Name = "honest"})),
          server_([this, &flood, replyAfterFlood](const std::string& request, int) {
              if (request == kPing) {
                  return std::vector<TFixtureAction>{{"pong"}};
              }
              if (!hostile_) {
                  return std::vector<TFixtureAction>{{reply_}};
              }
              std::vector<TFixtureAction> actions = flood.junk();
              if (replyAfterFlood) {
                  actions.push_back({reply_});
              }
              return actions;
          }) {}

    std::string Port() const { return PortText(server_); }

    // Stops the flood and waits (boundedly) until the server has sent all it queued.
    bool Calm() {
        hostile_ = false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(server_.Port());
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char answer[8] = {};
        const bool calm =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
            ::send(fd, kPing.data(), kPing.size(), 0) > 0 &&
            ::recv(fd, answer, sizeof answer, 0) == 4;
        ::close(fd);
        return calm;
    }

private:
    std::atomic<bool> hostile_{true};
    std::string reply_;
    TFixtureServer server_;
};

std::vector<std::string> Query(TUdpSocket& socket, const std::string& port,
                               milliseconds* took = nullptr) {
    std::vector<std::string> memo;
    const auto start = steady_clock::now();
    TRecordingForm form;
    form.Address = Ascii("127.0.0.1");
    form.Port = Ascii(port);
    RunInfoClick(socket, form);
    memo = form.Memo;
    if (took != nullptr) {
        *took = duration_cast<milliseconds>(steady_clock::now() - start);
    }
    return memo;
}

const std::vector<std::string> kNotice = {std::string(kUnavailableNotice)};

bool IsHonestReport(const std::vector<std::string>& memo) {
    return memo.size() == 7 && memo[1] == "Название сервера: honest";
}

class HostileServer : public testing::TestWithParam<std::tuple<TFlood, bool>> {};

TEST_P(HostileServer, QueryEndsInTimeAndTheNextIsRight) {
    const auto& [flood, replyAfterFlood] = GetParam();
    THostileServer server(flood, replyAfterFlood);
    TUdpSocket socket;

    milliseconds took{};
    const std::vector<std::string> memo = Query(socket, server.Port(), &took);
    EXPECT_LT(took, kQueryEndsWithin);
    if (replyAfterFlood) {
        // The flood may overrun the socket's queue, and the reply with it.
        EXPECT_TRUE(memo == kNotice || IsHonestReport(memo)) << testing::PrintToString(memo);
    } else {
        EXPECT_EQ(memo, kNotice);
    }

    ASSERT_TRUE(server.Calm());
    EXPECT_TRUE(IsHonestReport(Query(socket, server.Port()))) << "the query after the flood";
}

INSTANTIATE_TEST_SUITE_P(Floods, HostileServer,
                         testing::Combine(testing::ValuesIn(kFloods), testing::Bool()),
                         [](const testing::TestParamInfo<HostileServer::ParamType>& param) {
                             std::string name = std::get<0>(param.param).name;
                             for (char& c : name) {
                                 c = (c == ' ' || c == '-') ? '_' : c;
                             }
                             return name + (std::get<1>(param.param) ? "_ThenReply" : "_Only");
                         });

}  // namespace
