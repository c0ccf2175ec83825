// SPDX-License-Identifier: MIT
// The exporter program's HTTP serving as a process, over plain sockets on loopback: strict
// framing (a table of raw requests, each answered at once and closed), a crowd of four
// addresses holding every slot beside an honest client, the request head's deadline against a
// trickling client, every --web.listen-address, and systemd's socket. It times answers, so
// ctest runs it alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ExporterProcess.h"
#include "HttpClient.h"
#include "RawSocket.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The exporter program, started with `args` and the log in `work`, and the port of its first
// listen address.
struct TExporterRun {
    TExporterRun(const TWorkFolder& work, std::vector<std::string> args,
                 const TChildStart& start = {}) {
        args.insert(args.begin(), OSTREVAN_EXPORTER_EXE);
        Process = std::make_unique<TChild>(std::move(args), work.Path / "exporter.log", start);
        Started = Process->FirstLine(10000);
    }
    // The addresses the first line names: "listening on A, B, N targets, ...".
    std::vector<std::string> Addresses() const {
        const std::string lead = "listening on ";
        const std::size_t first = Started.find(lead);
        if (first == std::string::npos) {
            return {};
        }
        std::vector<std::string> addresses;
        std::size_t at = first + lead.size();
        for (std::size_t end; (end = Started.find(", ", at)) != std::string::npos; at = end + 2) {
            std::string word = Started.substr(at, end - at);
            if (word.find(" targets") != std::string::npos) {
                break;
            }
            addresses.push_back(std::move(word));
        }
        return addresses;
    }
    std::uint16_t Port() const {
        const std::vector<std::string> addresses = Addresses();
        if (addresses.empty()) {
            throw std::runtime_error("the exporter did not start: " + Started);
        }
        return static_cast<std::uint16_t>(
            std::stoi(addresses.front().substr(addresses.front().rfind(':') + 1)));
    }

    std::unique_ptr<TChild> Process;
    std::string Started;
};

// The status of an answer's first line; 0 for none.
int StatusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) {
        return 0;
    }
    return std::stoi(answer.substr(9, 3));
}

std::string HeadOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n\r\n"));
}

// The status lines in what came: "HTTP/1.1 " at the start of a line.
std::size_t AnswersIn(const std::string& received) {
    std::size_t count = 0;
    for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
        count += at == 0 || received[at - 1] == '\n';
    }
    return count;
}

double RejectedOf(std::uint16_t port, const std::string& reason) {
    const THttpAnswer metrics = HttpGet(port, "/metrics", 5000);
    return SampleOf(metrics.Body, "ostrevan_exporter_http_connections_rejected_total",
                    "reason=\"" + reason + "\"")
        .value_or(-1);
}

// The log's lines that hold `word`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& word) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (log.find(word, start) < end) {
            lines.push_back(log.substr(start, end - start));
        }
    }
    return lines;
}

std::string Arguments(int count) {
    std::string query;
    for (int i = 0; i < count; ++i) {
        query += (i ? "&a" : "a") + std::to_string(i) + "=1";
    }
    return query;
}

bool HasLoopbackV6() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return bound;
}

struct TFramingCase {
    const char* Name;
    std::string Request;
    int Status;
    bool HalfClose = false;  // the client shuts its sending side after the request
    std::size_t Answers = 1;
};

std::vector<TFramingCase> FramingCases() {
    const std::string post = "POST /-/reload HTTP/1.1\r\nHost: x\r\n";
    const std::string get = "GET /-/healthy HTTP/1.1\r\nHost: x\r\n";
    std::string manyHeaders = get;
    for (int i = 0; i < 100; ++i) {
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    }
    return {
        {"TwoLengths", post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
        {"LengthList", post + "Content-Length: 1,1\r\n\r\nx", 400},
        {"LengthNotANumber", post + "Content-Length: 0x1\r\n\r\nx", 400},
        {"LengthNegative", post + "Content-Length: -1\r\n\r\n", 400},
        {"BlankBeforeColon", post + "Content-Length : 1\r\n\r\nx", 400},
        {"UnknownCoding", post + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"CodingAndLength",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"NoHostOnHttp11", "GET /-/healthy HTTP/1.1\r\n\r\n", 400},
        {"TwoHosts", get + "Host: y\r\n\r\n", 400},
        {"NulInHeader", get + "X: a\0b\r\n\r\n"s, 400},
        {"ControlInHeader",
         get + "X: a\x7f"
               "b\r\n\r\n",
         400},
        {"ControlInRequestLine", "GET /-/healthy\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"NulInRequestLine", "GET /-/he\0lthy HTTP/1.1\r\nHost: x\r\n\r\n"s, 400},
        {"NulEscapeInPath", "GET /-/healthy%00 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"TooManyArguments", "GET /-/healthy?" + Arguments(65) + " HTTP/1.1\r\nHost: x\r\n\r\n",
         414},
        {"TooManyHeaders", manyHeaders + "\r\n", 431},
        {"RefusedThoughHalfClosed", post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400,
         true},
        {"AbsoluteForm",
         "GET http://exporter.test/-/healthy HTTP/1.1\r\nHost: exporter.test\r\n"
         "Connection: close\r\n\r\n",
         200},
        {"TabInHeaderValue", get + "X: a\tb\r\nConnection: close\r\n\r\n", 200},
        {"Http10WithoutHost", "GET /-/healthy HTTP/1.0\r\n\r\n", 200},
        {"HalfClosedAfterTwo", get + "\r\n" + get + "\r\n", 200, true, 2},
    };
}

// Every request whose framing is ambiguous or past a bound is answered at once with its status,
// Connection: close, and the connection closed; never silence. What is well framed (a target
// in absolute form, a tab in a header's value, HTTP/1.0 without Host, a client that
// half-closes) is served. The refusals are counted by reason.
TEST(ExporterProgramServing, FramingIsAnsweredAtOnceAndClosed) {
    const TWorkFolder work("ostrevan-exporter-framing");
    const TExporterRun exporter(work, {"--web.listen-address", "127.0.0.1:0"});
    const std::uint16_t port = exporter.Port();
    const std::vector<TFramingCase> cases = FramingCases();
    std::map<int, int> refused;
    for (const TFramingCase& c : cases) {
        TRawSocket client("127.0.0.1", port);
        ASSERT_TRUE(client.Connected()) << c.Name;
        client.Send(c.Request);
        if (c.HalfClose) {
            client.HalfClose();
        }
        const std::optional<std::string> answer = client.ReadUntilClosed(1000ms);
        ASSERT_TRUE(answer.has_value()) << c.Name << ": not closed within 1 s";
        EXPECT_EQ(StatusOf(*answer), c.Status) << c.Name << ": " << *answer;
        EXPECT_EQ(AnswersIn(*answer), c.Answers) << c.Name << ": " << *answer;
        if (c.Status >= 400) {
            EXPECT_NE(HeadOf(*answer).find("\r\nConnection: close"), std::string::npos)
                << c.Name << ": " << *answer;
            ++refused[c.Status];
        }
    }
    EXPECT_EQ(RejectedOf(port, "bad_request"), refused[400]);
    EXPECT_EQ(RejectedOf(port, "too_large"), refused[414] + refused[431]);
    EXPECT_EQ(RejectedOf(port, "unsupported"), refused[501]);
    EXPECT_EQ(HttpGet(port, "/-/healthy").Status, 200) << "serving on";
}

// A request whose body comes after its head, in a later segment: the exporter waits for it
// without holding anyone else (an honest client is answered meanwhile), and answers once it is
// whole, its length given or chunked. A body that never ends is closed at --web.read-timeout.
TEST(ExporterProgramServing, ABodyThatComesLaterIsWaitedForAlone) {
    const TWorkFolder work("ostrevan-exporter-body");
    const TExporterRun exporter(
        work, {"--web.listen-address", "127.0.0.1:0", "--web.read-timeout", "1s"});
    const std::uint16_t port = exporter.Port();
    const std::string post = "POST /-/reload HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const struct {
        const char* Name;
        std::string First;
        std::string Rest;
    } cases[] = {
        {"Length", post + "Content-Length: 2\r\n\r\n", "ab"},
        {"LengthCut", post + "Content-Length: 2\r\n\r\na", "b"},
        {"Chunked", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n", "ab\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TRawSocket client("127.0.0.1", port);
        ASSERT_TRUE(client.Connected()) << c.Name;
        client.Send(c.First);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(HttpGet(port, "/-/healthy", 1000).Status, 200) << c.Name << ": held by a body";
        client.Send(c.Rest);
        const std::optional<std::string> answer = client.ReadUntilClosed(1000ms);
        ASSERT_TRUE(answer.has_value()) << c.Name;
        EXPECT_EQ(StatusOf(*answer), 200) << c.Name << ": " << *answer;
    }
    TRawSocket unended("127.0.0.1", port);
    const auto start = TClock::now();
    unended.Send(post + "Content-Length: 2\r\n\r\na");
    EXPECT_TRUE(unended.ReadUntilClosed(2000ms).has_value());
    EXPECT_LT(TClock::now() - start, 1500ms);
    EXPECT_EQ(RejectedOf(port, "request_timeout"), 1);
}

// A crowd of four addresses keeps 40 connections, idle or sending a byte of a head now and
// then, in every slot, each closed one opened again at once.
class TCrowd {
public:
    explicit TCrowd(std::uint16_t port) : port_(port) {
        for (std::size_t i = 0; i < kSize; ++i) {
            held_.push_back(std::make_unique<TRawSocket>("127.0.0.1", port_, From(i)));
            sent_.push_back(0);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~TCrowd() {
        done_ = true;
        thread_.join();
    }
    TCrowd(const TCrowd&) = delete;
    TCrowd& operator=(const TCrowd&) = delete;
    int Reconnects() const { return reconnects_; }

private:
    static constexpr std::size_t kSize = 40;
    static const char* From(std::size_t i) {
        static const char* const kAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4",
                                                 "127.0.0.5"};
        return kAddresses[i % 4];
    }
    static bool Trickles(std::size_t i) { return i % 8 >= 4; }

    void Run() {
        const std::string head = "GET /-/healthy HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        auto nextByte = TClock::now();
        while (!done_) {
            std::vector<pollfd> ready;
            for (const auto& socket : held_) {
                ready.push_back({socket->Fd(), POLLIN, 0});
            }
            ::poll(ready.data(), ready.size(), 10);
            for (std::size_t i = 0; i < kSize; ++i) {
                char byte = 0;
                if (ready[i].revents != 0 && ::recv(ready[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    held_[i] = std::make_unique<TRawSocket>("127.0.0.1", port_, From(i));
                    sent_[i] = 0;
                    ++reconnects_;
                }
            }
            if (TClock::now() < nextByte) {
                continue;
            }
            nextByte += 100ms;
            for (std::size_t i = 0; i < kSize; ++i) {
                if (Trickles(i)) {
                    held_[i]->Send(std::string(1, sent_[i] < head.size() ? head[sent_[i]] : 'a'));
                    ++sent_[i];
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<std::unique_ptr<TRawSocket>> held_;
    std::vector<std::size_t> sent_;
    std::atomic<bool> done_{false};
    std::atomic<int> reconnects_{0};
    std::thread thread_;
};

// With --web.max-connections 40 and the crowd in every slot for 3 s, an honest client on
// 127.0.0.1 asking every 100 ms gets every answer, a probe of a game server among them: the
// crowd's connections give way. The evictions are counted, and logged at warn a few lines
// with their counts, not a line each.
TEST(ExporterProgramServing, ACrowdInEverySlotGivesWayToAnHonestClient) {
    const TWorkFolder work("ostrevan-exporter-crowd");
    const TFixtureServer game(Fixture::Answer(MakeOldReply({})));
    const TExporterRun exporter(work, {"--web.listen-address", "127.0.0.1:0",
                                       "--web.max-connections", "40", "--allow", "127.0.0.1/32"});
    const std::uint16_t port = exporter.Port();
    int asked = 0;
    int answered = 0;
    int reconnects = 0;
    THttpAnswer probe;
    {
        const TCrowd crowd(port);
        std::this_thread::sleep_for(200ms);
        const auto start = TClock::now();
        for (auto next = start; TClock::now() - start < 3s; next += 100ms) {
            std::this_thread::sleep_until(next);
            ++asked;
            answered += HttpGet(port, "/-/healthy", 1000).Status == 200;
            if (asked == 15) {
                probe = HttpGet(port, "/probe?target=" + At(game.Port()), 2000);
            }
        }
        reconnects = crowd.Reconnects();
    }
    EXPECT_EQ(answered, asked);
    EXPECT_EQ(probe.Status, 200) << probe.Body;
    EXPECT_NE(probe.Body.find("\na2s_up 1\n"), std::string::npos) << probe.Body;
    EXPECT_GT(reconnects, 0) << "the crowd's connections were closed";
    const double evicted = RejectedOf(port, "evicted");
    EXPECT_GE(evicted, asked / 2);

    const std::vector<std::string> lines =
        LinesWith(FileText(work.Path / "exporter.log"), "reason=evicted");
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 5u) << "at most a line a second";
    double logged = 0;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("level=warn"), std::string::npos) << line;
        const std::size_t count = line.find(" count=");
        ASSERT_NE(count, std::string::npos) << line;
        logged += std::stod(line.substr(count + 7));
    }
    EXPECT_GT(logged, static_cast<double>(lines.size())) << "a line counts what came since";
    EXPECT_LE(logged, evicted);
}

// With --web.read-header-timeout 1s, a client that sends a byte of its head every 200 ms is
// closed a second after its first byte, not kept by each byte; the refusal is counted and
// logged, and the exporter serves on.
TEST(ExporterProgramServing, ATricklingHeadIsClosedAtItsDeadline) {
    const TWorkFolder work("ostrevan-exporter-head");
    const TExporterRun exporter(
        work, {"--web.listen-address", "127.0.0.1:0", "--web.read-header-timeout", "1s"});
    const std::uint16_t port = exporter.Port();
    TRawSocket trickling("127.0.0.1", port);
    ASSERT_TRUE(trickling.Connected());
    const std::string head = "GET /-/healthy HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    const auto start = TClock::now();
    bool closed = false;
    for (std::size_t sent = 0; !closed && TClock::now() - start < 3s; ++sent) {
        trickling.Send(std::string(1, sent < head.size() ? head[sent] : 'a'));
        closed = trickling.ReadUntilClosed(200ms).has_value();
    }
    const auto took = TClock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GT(took, 900ms) << "not before its deadline";
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(RejectedOf(port, "header_timeout"), 1);
    EXPECT_EQ(HttpGet(port, "/-/healthy").Status, 200);
    const std::vector<std::string> lines =
        LinesWith(FileText(work.Path / "exporter.log"), "reason=header_timeout");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("level=warn"), std::string::npos) << lines.front();
}

// Two --web.listen-address, 127.0.0.1 and ::1 (two on 127.0.0.1 where the system has no IPv6):
// the first line names both as bound, and each is served. ":0" is every address, 127.0.0.1 and
// ::1 among them.
TEST(ExporterProgramServing, EveryListenAddressIsServedAndNamed) {
    const TWorkFolder work("ostrevan-exporter-listen");
    const bool v6 = HasLoopbackV6();
    const std::string second = v6 ? "[::1]:0" : "127.0.0.1:0";
    {
        const TExporterRun exporter(
            work, {"--web.listen-address", "127.0.0.1:0", "--web.listen-address", second});
        const std::vector<std::string> addresses = exporter.Addresses();
        ASSERT_EQ(addresses.size(), 2u) << exporter.Started;
        const std::vector<std::pair<std::string, const char*>> expected = {
            {"127.0.0.1:", "127.0.0.1"}, {v6 ? "[::1]:" : "127.0.0.1:", v6 ? "::1" : "127.0.0.1"}};
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(addresses[i].rfind(expected[i].first, 0), 0u) << exporter.Started;
            const int port = std::stoi(addresses[i].substr(expected[i].first.size()));
            ASSERT_GT(port, 0) << exporter.Started;
            TRawSocket client(expected[i].second, static_cast<std::uint16_t>(port));
            ASSERT_TRUE(client.Connected()) << addresses[i];
            client.Send("GET /-/healthy HTTP/1.0\r\n\r\n");
            EXPECT_EQ(StatusOf(client.ReadUntilClosed(2000ms).value_or("")), 200) << addresses[i];
        }
        EXPECT_NE(addresses[0], addresses[1]);
    }
    const TExporterRun every(work, {"--web.listen-address", ":0"});
    const std::uint16_t port = every.Port();
    ASSERT_EQ(every.Addresses().size(), 1u) << every.Started;
    for (const char* host : {"127.0.0.1", "::1"}) {
        if (std::string_view(host) == "::1" && !v6) {
            continue;
        }
        TRawSocket client(host, port);
        ASSERT_TRUE(client.Connected()) << host;
        client.Send("GET /-/healthy HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusOf(client.ReadUntilClosed(2000ms).value_or("")), 200) << host;
    }
}

// SIGTERM closes every listener at once: a newcomer to either address is refused by the
// system while a probe is still in flight, and that probe is answered whole before the
// program ends with status 0.
TEST(ExporterProgramServing, TheDrainClosesEveryListenerAtOnce) {
    const TWorkFolder work("ostrevan-exporter-drain");
    const TFixtureServer silent(Fixture::Silent());
    const TExporterRun exporter(
        work, {"--web.listen-address", "127.0.0.1:0", "--web.listen-address", "127.0.0.1:0",
               "--allow", "127.0.0.1/32", "--timeout", "1.5"});
    std::vector<std::uint16_t> ports;
    for (const std::string& address : exporter.Addresses()) {
        ports.push_back(
            static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    }
    ASSERT_EQ(ports.size(), 2u) << exporter.Started;
    THttpAnswer probe;
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        probe = HttpGet(ports[1], "/probe?target=" + At(silent.Port()), 5000);
        answered = true;
    });
    std::this_thread::sleep_for(300ms);
    exporter.Process->Signal(SIGTERM);
    const auto deadline = TClock::now() + 1s;
    std::vector<bool> refused(ports.size(), false);
    while (TClock::now() < deadline && (!refused[0] || !refused[1])) {
        for (std::size_t i = 0; i < ports.size(); ++i) {
            refused[i] = refused[i] || !TRawSocket("127.0.0.1", ports[i]).Connected();
        }
        std::this_thread::sleep_for(10ms);
    }
    const bool inFlight = !answered;
    asking.join();
    EXPECT_TRUE(refused[0] && refused[1]) << "a listener still open after SIGTERM";
    EXPECT_TRUE(inFlight) << "the listeners closed only after the probe was answered";
    EXPECT_EQ(probe.Status, 200) << probe.Body;
    EXPECT_NE(probe.Body.find("\na2s_up 0\n"), std::string::npos) << probe.Body;
    EXPECT_EQ(exporter.Process->WaitExit(10000), 0);
}

// A listening socket on 127.0.0.1 made by the test, passed as systemd passes it (descriptor 3,
// LISTEN_FDS=1, LISTEN_PID the exporter's own): the exporter serves it alone and names it.
TEST(ExporterProgramServing, SystemdsSocketIsServed) {
    const TWorkFolder work("ostrevan-exporter-systemd");
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&at), &size), 0);
    const std::uint16_t port = ntohs(at.sin_port);
    const TExporterRun exporter(work, {"--web.systemd-socket"},
                                {listening, {"LISTEN_FDS=1"}, true});
    ::close(listening);  // the exporter's alone now
    ASSERT_EQ(exporter.Addresses(), std::vector<std::string>{At(port)}) << exporter.Started;
    EXPECT_EQ(HttpGet(port, "/-/healthy", 2000).Status, 200);
    exporter.Process->Signal(SIGTERM);
    EXPECT_EQ(exporter.Process->WaitExit(10000), 0);
}

// --web.systemd-socket without a socket passed to this process: status 1, as for any address
// it cannot listen on, with the reason; nothing served.
TEST(ExporterProgramServing, WithoutSystemdsSocketItCannotListen) {
    const TWorkFolder work("ostrevan-exporter-nosocket");
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    const int datagrams = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string none = "no socket passed by systemd";
    const std::string notListening = "descriptor 3 passed by systemd is no listening TCP socket";
    const struct {
        const char* Name;
        TChildStart Start;
        const std::string& Error;
    } cases[] = {
        {"NoVariables", {listening, {}, false}, none},
        {"NoListenFds", {listening, {}, true}, none},
        {"AnotherProcesssPid",
         {listening, {"LISTEN_FDS=1", "LISTEN_PID=" + std::to_string(::getpid())}, false},
         none},
        {"NoDescriptor", {-1, {"LISTEN_FDS=1"}, true}, notListening},
        {"DatagramSocket", {datagrams, {"LISTEN_FDS=1"}, true}, notListening},
    };
    for (const auto& c : cases) {
        const TExporterRun exporter(work, {"--web.systemd-socket"}, c.Start);
        EXPECT_EQ(exporter.Process->WaitExit(5000), 1) << c.Name;
        EXPECT_EQ(exporter.Started, "") << c.Name;
        const std::string log = FileText(work.Path / "exporter.log");
        EXPECT_NE(log.find("msg=\"cannot serve\""), std::string::npos) << c.Name << ": " << log;
        EXPECT_NE(log.find(c.Error), std::string::npos) << c.Name << ": " << log;
    }
    ::close(listening);
    ::close(datagrams);
}

}  // namespace
