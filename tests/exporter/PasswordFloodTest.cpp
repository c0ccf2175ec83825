// SPDX-License-Identifier: MIT
// The exporter program with real bcrypt hashes at cost 10, flooded with wrong passwords from
// 127.0.0.2 at 200 a second over plain sockets while 127.0.0.1 logs in: every request of the
// flood is answered (401 or 429), and each login within 200 ms.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExporterProcess.h"
#include "HttpClient.h"

namespace {

using namespace std::chrono_literals;

// Times correct logins while another client floods the same exporter. The test writes a web config
// with one flood user and five login users, starts the program, and runs a thread that sends a
// wrong password every 5 ms and gathers the answers in TFloodAnswers between sends. The main
// thread meanwhile times one HttpExchange for each login user. Neither TFloodAnswers nor the sent
// counter has a lock: the thread has them to itself until join, after which the main thread drains
// the rest and compares the counts.
std::string Bcrypt10(const std::string& password) {
    // crypt_data takes tens of kilobytes, so it lives on the heap; make_unique also zeroes it, as
    // crypt_rn needs before its first use.
    auto data = std::make_unique<crypt_data>();
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes given, the library draws the salt itself, so the five equal login
    // passwords get different hashes. Cost 10 means 2^10 = 1024 rounds.
    if (!::crypt_gensalt_rn("$2y$", 10, nullptr, 0, salt, sizeof salt)) {
        return {};
    }
    const char* hash = ::crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
    // The hash points into data, so it is copied into the returned string before data is freed.
    return hash ? hash : "";
}

std::string Base64(const std::string& text) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make four digits: "Man" gives "TWFu", and a lone "M" gives "TQ==", padded where
    // bytes are lacking.
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t left = text.size() - i;
        // The step through unsigned char matters: a negative char would be sign-extended and spill
        // ones into the higher bits.
        unsigned value = static_cast<unsigned>(static_cast<unsigned char>(text[i])) << 16U;
        value |=
            left > 1 ? static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])) << 8U : 0;
        value |= left > 2 ? static_cast<unsigned char>(text[i + 2]) : 0U;
        out += kDigits[(value >> 18U) & 63U];
        out += kDigits[(value >> 12U) & 63U];
        out += left > 1 ? kDigits[(value >> 6U) & 63U] : '=';
        out += left > 2 ? kDigits[value & 63U] : '=';
    }
    return out;
}

// HTTP/1.0 without keep-alive has the server close after its answer, and TFloodAnswers counts an
// answer only at that close.
std::string Request(const std::string& user, const std::string& password) {
    return "GET /-/healthy HTTP/1.0\r\nAuthorization: Basic " + Base64(user + ":" + password) +
           "\r\n\r\n";
}

// One request sent from 127.0.0.2 on a connection of its own; none when it could not be sent.
int SendFrom(const char* from, std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    // The bind comes before connect to fix the source address; its port stays 0, so the system
    // picks one. The chain stops at the first failure, a short send counts as one, and
    // MSG_NOSIGNAL keeps a closed peer from ending the test by SIGPIPE.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    // The caller now owns the descriptor and must close it.
    return fd;
}

// The flood's connections until each is answered and closed: its status, by count.
class TFloodAnswers {
public:
    // Indexing creates an empty entry. The system reuses descriptor numbers, which works because
    // Read erases an entry once its descriptor is closed.
    void Add(int fd) { open_[fd]; }
    // Reads what has come, for at most `waitMs`; true when every connection is done.
    bool Read(int waitMs) {
        std::vector<pollfd> ready;
        for (const auto& entry : open_) {
            ready.push_back({entry.first, POLLIN, 0});
        }
        // With nothing open this returns true at once instead of sleeping in poll.
        if (ready.empty() || ::poll(ready.data(), ready.size(), waitMs) <= 0) {
            return open_.empty();
        }
        for (const pollfd& one : ready) {
            if (one.revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(one.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                open_[one.fd].append(buffer, static_cast<std::size_t>(got));
                // More may follow, so the connection stays open here; what is left is reported by
                // the next poll.
                continue;
            }
            const std::string& text = open_[one.fd];
            // "HTTP/1.0 " is 9 characters, so the status starts at offset 9: "HTTP/1.0 401 ..."
            // counts under 401. A connection closed with 12 characters or fewer counts under 0,
            // which the test rejects.
            ++statuses_[text.size() > 12 ? std::atoi(text.c_str() + 9) : 0];
            ::close(one.fd);
            // Erased last, since text refers into this entry; the loop walks ready, a separate
            // list, and is not disturbed.
            open_.erase(one.fd);
        }
        return open_.empty();
    }
    ~TFloodAnswers() {
        for (const auto& entry : open_) {
            ::close(entry.first);
        }
    }
    std::size_t Open() const { return open_.size(); }
    const std::map<int, int>& Statuses() const { return statuses_; }

private:
    std::map<int, std::string> open_;
    std::map<int, int> statuses_;
};

TEST(PasswordFlood, ALoginIsAnsweredInTimeBesideAFlood) {
    const TWorkFolder work("ostrevan-flood");
    constexpr int kLogins = 5;
    std::string users = "basic_auth_users:\n  flood: " + Bcrypt10("the flood's own") + "\n";
    for (int i = 0; i < kLogins; ++i) {
        users += "  login" + std::to_string(i) + ": " + Bcrypt10("right horse") + "\n";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the exporter starts.
    std::ofstream(work.Path / "web.yml") << users;
    TChild exporter({OSTREVAN_EXPORTER_EXE, "--listen", "127.0.0.1:0", "--web.config.file",
                     (work.Path / "web.yml").string()},
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);

    std::atomic<bool> flooding{true};
    int sent = 0;
    TFloodAnswers flood;
    std::thread flooder([&] {
        const std::string wrong = Request("flood", "wrong horse");
        // The next time is counted from the planned one, not from now, so a slow send is made up
        // for and the average stays at 200 a second.
        for (auto next = TClock::now(); flooding; next += 5ms) {
            const int fd = SendFrom("127.0.0.2", port, wrong);
            if (fd >= 0) {
                flood.Add(fd);
                ++sent;
            }
            // The wait is spent reading, which closes answered connections before they use up the
            // descriptors.
            while (TClock::now() < next) {
                flood.Read(1);
            }
        }
    });
    std::this_thread::sleep_for(300ms);  // the flood's share is full by now
    for (int i = 0; i < kLogins; ++i) {
        const auto start = TClock::now();
        // The limit is far above the 200 ms allowed, so a slow login is still measured and
        // reported.
        const THttpAnswer answer =
            HttpExchange(port, Request("login" + std::to_string(i), "right horse"), 5000);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
        // Only EXPECT is used while the thread runs: an ASSERT would return early and destroy a
        // joinable std::thread, which ends the program.
        EXPECT_EQ(answer.Status, 200) << "login " << i << ": " << answer.Body;
        EXPECT_LE(took.count(), 200) << "login " << i << " waited behind the flood";
        std::this_thread::sleep_for(300ms);
    }
    flooding = false;
    // The join must come before the main thread touches flood or sent.
    flooder.join();
    const auto deadline = TClock::now() + 10s;
    while (!flood.Read(100) && TClock::now() < deadline) {
    }
    EXPECT_EQ(flood.Open(), 0u) << "a flood request never answered";
    const auto& statuses = flood.Statuses();
    int answered = 0;
    for (const auto& [status, count] : statuses) {
        EXPECT_TRUE(status == 401 || status == 429) << count << " answered " << status;
        answered += count;
    }
    EXPECT_EQ(answered, sent);
    EXPECT_GT(statuses.count(429), 0u) << "the flood was never held to its share";
    // The pauses alone last 300 + 5 * 300 = 1800 ms, about 360 requests at one every 5 ms, so 300
    // leaves some room.
    EXPECT_GT(sent, 300) << "the flood was not a flood";
}

}  // namespace
