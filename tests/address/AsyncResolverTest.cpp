// SPDX-License-Identifier: MIT
// The c-ares look-up against a small name server of the test's own on 127.0.0.1: names that
// resolve in either family, one that does not, and a server that never answers, whose look-up
// ends at the caller's deadline. No query leaves the machine.
#include "address/AsyncResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// A name server on 127.0.0.1 that knows a few names: an A query gets their IPv4 address, an AAAA
// query their IPv6 one, any other name NXDOMAIN; or, when silent, never answers.
class TNameServer {
public:
    explicit TNameServer(bool silent) : silent_(silent) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // A name server that cannot bind would fail every case below, saying so.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "the test's name server has no port";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TNameServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }
    int Queries() const { return queries_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got =
                ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &size);
            ++queries_;
            if (got < 17 || silent_) {
                continue;
            }
            // Header (12 bytes), then the question: labels, a zero, type (2), class (2).
            std::string name;
            std::size_t at = 12;
            while (at < static_cast<std::size_t>(got) && query[at] != 0) {
                const std::size_t length = query[at];
                if (!name.empty()) {
                    name.push_back('.');
                }
                name.append(reinterpret_cast<const char*>(query) + at + 1, length);
                at += length + 1;
            }
            const std::size_t questionEnd = at + 5;
            if (questionEnd > static_cast<std::size_t>(got)) {
                continue;
            }
            const auto type = static_cast<unsigned>(query[at + 1] << 8 | query[at + 2]);
            std::string reply(reinterpret_cast<const char*>(query), questionEnd);
            reply[2] = static_cast<char>(0x81);  // a response, recursion desired
            const auto known = kNames.find(name);
            const bool answer = known != kNames.end() && (type == 1 || type == 28);
            reply[3] = static_cast<char>(known == kNames.end() ? 0x83 : 0x80);  // NXDOMAIN
            reply[6] = 0;
            reply[7] = answer ? 1 : 0;
            reply.replace(8, 4, std::string(4, '\0'));
            if (answer) {
                // A pointer to the question's name, type, class IN, TTL 60, the address.
                reply += std::string("\xC0\x0C\x00", 3) + static_cast<char>(type) +
                         std::string("\x00\x01\x00\x00\x00\x3C\x00", 7);
                if (type == 1) {
                    reply += '\x04';
                    reply += known->second.first;
                } else {
                    reply += '\x10';
                    reply += known->second.second;
                }
            }
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    inline static const std::map<std::string, std::pair<std::string, std::string>> kNames = {
        {"game.example",
         {std::string("\xC0\x00\x02\x07", 4),
          std::string("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07", 16)}},
    };

    bool silent_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

TEST(AsyncResolver, FindsBothFamiliesOrNothing) {
    const TNameServer server(false);
    const TAsyncResolver resolver({server.Servers(), true});
    struct TCase {
        const char* Name;
        TResolveStatus Status;
        std::vector<std::string> Addresses;
    };
    for (const TCase& c : std::vector<TCase>{
             {"game.example", TResolveStatus::Found, {"192.0.2.7", "2001:db8::7"}},
             {"nowhere.example", TResolveStatus::NotFound, {}},
         }) {
        const TResolveOutcome outcome =
            resolver.Resolve(c.Name, TClock::now() + std::chrono::seconds(5));
        EXPECT_EQ(outcome.Status, c.Status) << c.Name;
        std::vector<std::string> texts;
        for (const TIpAddress& address : outcome.Addresses) {
            texts.push_back(FormatHost(address));
        }
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, c.Addresses) << c.Name;
    }
}

TEST(AsyncResolver, SilentServerEndsAtTheDeadline) {
    const TNameServer server(true);
    const TAsyncResolver resolver({server.Servers(), true});
    const TClock::time_point start = TClock::now();
    const TResolveOutcome outcome =
        resolver.Resolve("game.example", start + std::chrono::milliseconds(300));
    const auto took = TClock::now() - start;
    EXPECT_EQ(outcome.Status, TResolveStatus::TimedOut);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(600)) << "the look-up outlived its deadline";
    EXPECT_GE(server.Queries(), 1);
}

// Many look-ups at once, each on its own thread with its own channel.
TEST(AsyncResolver, ThreadsLookUpAtOnce) {
    const TNameServer server(false);
    const TAsyncResolver resolver({server.Servers(), true});
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    threads.reserve(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            found +=
                resolver.Resolve("game.example", TClock::now() + std::chrono::seconds(5)).Status ==
                TResolveStatus::Found;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(found, 16);
}

}  // namespace
