// SPDX-License-Identifier: MIT
// The HTTP kit's serving over real sockets on loopback: strict framing (a table of raw
// requests, each answered at once and the connection closed), a client that half-closes, the
// slots taken over by a crowd of idle connections while an honest client is served, the head's
// deadline against a trickling client, plain HTTP to a TLS port and TLS itself, the drain, the
// listen forms, and systemd's sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "RawSocket.h"
#include "TestHttpHandler.h"
#include "http/ConnectionSlots.h"
#include "http/HttpServer.h"

namespace {

using TClock = std::chrono::steady_clock;

std::string TestFileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint64_t Rejected(const THttpServer& server, std::string_view reason) {
    for (const auto& [name, count] : server.Rejected()) {
        if (name == reason) {
            return count;
        }
    }
    return 0;
}

class HttpServing : public testing::Test {
protected:
    void Start(THttpServerOptions options, TWebConfig web = {}) {
        if (options.Listen.empty() && !options.SystemdSocket) {
            options.Listen = {"127.0.0.1:0"};
        }
        server_ = std::make_unique<THttpServer>(handler_, std::move(options), std::move(web), log_);
    }
    std::uint16_t Port() const { return server_->Port(); }

    TServiceLog log_{TLogLevel::Error};
    TTestHandler handler_;
    std::unique_ptr<THttpServer> server_;
};

std::string Arguments(int count) {
    std::string query;
    for (int i = 0; i < count; ++i) {
        query += (i ? "&a" : "a") + std::to_string(i) + "=1";
    }
    return query;
}

// Every request whose framing is ambiguous or past a bound is answered at once with its status
// and the connection closed; never silence until a time-out.
TEST_F(HttpServing, StrictFramingIsAnsweredAtOnceAndClosed) {
    Start({});
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
    };
    const std::string post = "POST /post HTTP/1.1\r\nHost: x\r\n";
    std::string manyHeaders = "GET /now HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i) {
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    }
    const std::vector<TCase> cases = {
        {"TwoLengths", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"LengthList", post + "Content-Length: 3,3\r\n\r\nabc", 400},
        {"LengthWithSign", post + "Content-Length: +3\r\n\r\nabc", 400},
        {"BlankBeforeColon", post + "Content-Length : 3\r\n\r\nabc", 400},
        {"UnknownCoding", post + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"CodingTwice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", 501},
        {"CodingAndLength", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"NoHost", "GET /now HTTP/1.1\r\n\r\n", 400},
        {"NulInHeader", std::string("GET /now HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 38), 400},
        {"ControlInHeader",
         "GET /now HTTP/1.1\r\nHost: x\r\nX: a\x01"
         "b\r\n\r\n",
         400},
        {"FoldedHeader", "GET /now HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", 400},
        {"ControlInTarget", "GET /now\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"NulEscapeInPath", "GET /now%00x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"LineFeedEscapeInPath", "GET /now%0a HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"BrokenEscape", "GET /now%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"NotHttp", "HELLO\r\n\r\n", 400},
        {"ManyArguments", "GET /now?" + Arguments(240) + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"LongTarget", "GET /now?q=" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         414},
        {"LineOverTheHead", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         414},
        {"ManyHeaders", manyHeaders + "\r\n", 431},
        {"HugeHeader", "GET /now HTTP/1.1\r\nHost: x\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
         431},
        {"BodyTooLarge", post + "Content-Length: 20000\r\n\r\n" + std::string(20000, 'a'), 413},
        {"ChunkedTooLarge",
         post + "Transfer-Encoding: chunked\r\n\r\n4e20\r\n" + std::string(20000, 'a') +
             "\r\n0\r\n\r\n",
         413},
    };
    for (const TCase& c : cases) {
        const TClock::time_point start = TClock::now();
        const THttpAnswer answer = HttpExchange(Port(), c.Request, 5000);
        EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
        EXPECT_NE(answer.Headers.find("Connection: close"), std::string::npos) << c.Name;
        EXPECT_LT(TClock::now() - start, std::chrono::seconds(2)) << c.Name << ": not at once";
    }
    EXPECT_EQ(Rejected(*server_, "unsupported"), 2u);
    EXPECT_EQ(Rejected(*server_, "too_large"), 7u);
    EXPECT_EQ(Rejected(*server_, "bad_request"), cases.size() - 9);
    EXPECT_EQ(HttpGet(Port(), "/now").Status, 200) << "serving on";
}

// What a well-framed request may be: its target in absolute form, a chunked body, requests sent
// at once on one connection, and a client that half-closes after its request (or amid it).
TEST_F(HttpServing, AbsoluteFormPipeliningAndHalfClose) {
    Start({});
    const THttpAnswer absolute = HttpExchange(
        Port(),
        "GET http://example.test/now?q=abs HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000);
    EXPECT_EQ(absolute.Status, 200);
    EXPECT_EQ(absolute.Body, "now abs -\n");
    const THttpAnswer chunked = HttpExchange(
        Port(),
        "POST /post HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n",
        5000);
    EXPECT_EQ(chunked.Status, 200) << chunked.Body;

    TRawSocket pipelined("127.0.0.1", Port());
    ASSERT_TRUE(
        pipelined.Send("GET /now?q=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /later HTTP/1.1\r\n"
                       "Host: x\r\n\r\nGET /now?q=3 HTTP/1.1\r\nHost: x\r\n\r\n"));
    pipelined.HalfClose();
    const std::optional<std::string> three = pipelined.ReadUntilClosed(std::chrono::seconds(5));
    ASSERT_TRUE(three);
    const std::size_t first = three->find("now 1 -");
    const std::size_t second = three->find(std::string(2000, 'x'));
    const std::size_t third = three->find("now 3 -");
    EXPECT_NE(first, std::string::npos) << *three;
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(third, std::string::npos);
    EXPECT_TRUE(first < second && second < third) << "in the order asked";

    // Half a head, then the client's sending side shut: it is told why, not just closed.
    TRawSocket cut("127.0.0.1", Port());
    ASSERT_TRUE(cut.Send("GET /now HTTP/1.1\r\nHost: x\r\n"));
    cut.HalfClose();
    const std::optional<std::string> told = cut.ReadUntilClosed(std::chrono::seconds(2));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->rfind("HTTP/1.1 400 ", 0), 0U) << *told;
}

// Four addresses hold every slot with idle connections and take a new one each time one is
// closed; the honest client from 127.0.0.1 still gets every answer, and the crowd's connections
// are what gives way.
TEST_F(HttpServing, ACrowdOfIdleConnectionsCannotTakeEverySlot) {
    THttpServerOptions options;
    options.MaxConnections = 40;
    Start(options);
    const std::vector<const char*> crowd = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<TRawSocket>> held;
    held.reserve(40);
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<TRawSocket>("127.0.0.1", Port(),
                                                    crowd[static_cast<std::size_t>(i) % 4]));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reconnects{0};
    std::thread crowding([&] {
        while (!done) {
            for (std::size_t i = 0; i < held.size() && !done; ++i) {
                pollfd ready{held[i]->Fd(), POLLIN, 0};
                if (::poll(&ready, 1, 0) > 0) {
                    held[i] = std::make_unique<TRawSocket>("127.0.0.1", Port(), crowd[i % 4]);
                    ++reconnects;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
        answered += HttpGet(Port(), "/now", 3000).Status == 200;
    }
    done = true;
    crowding.join();
    EXPECT_EQ(answered, 30);
    EXPECT_GT(Rejected(*server_, "evicted"), 0u);
    EXPECT_GT(reconnects.load(), 0);
}

// A crowd that asks and never reads its answers holds its slots in the middle of a write: once
// its client has taken none of an answer for a second, a newcomer may take that slot too.
TEST_F(HttpServing, ACrowdThatReadsNoAnswerGivesWayToo) {
    THttpServerOptions options;
    options.MaxConnections = 40;
    Start(options);
    const std::vector<const char*> crowd = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<TRawSocket>> held;
    std::string asks;
    for (int i = 0; i < 4; ++i) {
        asks += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    for (std::size_t i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<TRawSocket>("127.0.0.1", Port(), crowd[i % 4]));
        ASSERT_TRUE(held.back()->Send(asks));
    }
    // Every answer stuck in the kernel's buffers, the crowd reading none of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        answered += HttpGet(Port(), "/now", 3000).Status == 200;
    }
    EXPECT_EQ(answered, 10);
    EXPECT_GT(Rejected(*server_, "evicted"), 0u);
}

// A request's head must come whole within its bound, also from a client that sends a byte now
// and then; an idle connection goes after the idle time, not counted as a refusal.
TEST_F(HttpServing, TheHeadHasItsDeadline) {
    THttpServerOptions options;
    options.ReadHeaderTimeout = std::chrono::seconds(1);
    options.IdleTimeout = std::chrono::seconds(1);
    Start(options);
    TRawSocket idle("127.0.0.1", Port());
    TRawSocket trickling("127.0.0.1", Port());
    const std::string request = "GET /now HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    const TClock::time_point start = TClock::now();
    bool closed = false;
    for (std::size_t sent = 0; !closed && TClock::now() - start < std::chrono::seconds(4); ++sent) {
        trickling.Send(std::string(1, sent < request.size() ? request[sent] : 'a'));
        closed = trickling.ReadUntilClosed(std::chrono::milliseconds(200)).has_value();
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_TRUE(idle.ReadUntilClosed(std::chrono::seconds(2)));
    EXPECT_EQ(Rejected(*server_, "header_timeout"), 1u);
    EXPECT_EQ(HttpGet(Port(), "/now").Status, 200);
}

// Shutdown closes the listener at once (a new connection is refused by the kernel), answers the
// request in flight, and EndWork answers what the handler held, with Connection: close.
TEST_F(HttpServing, TheDrainRefusesNewcomersAndAnswersWhatIsInFlight) {
    Start({});
    TRawSocket later("127.0.0.1", Port());
    TRawSocket held("127.0.0.1", Port());
    ASSERT_TRUE(held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
    const TClock::time_point start = TClock::now();
    while (handler_.Held() == 0 && TClock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(later.Send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::uint16_t port = Port();
    std::thread stopping([&] { server_->Shutdown(std::chrono::milliseconds(1000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(TRawSocket("127.0.0.1", port).Connected()) << "the listener is closed";
    const std::optional<std::string> answered = later.ReadUntilClosed(std::chrono::seconds(3));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->rfind("HTTP/1.1 200", 0), 0u) << *answered;
    EXPECT_NE(answered->find("Connection: close"), std::string::npos);
    const std::optional<std::string> ended = held.ReadUntilClosed(std::chrono::seconds(3));
    stopping.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->rfind("HTTP/1.1 503", 0), 0u) << *ended;
}

// ":PORT" is every address, IPv6 and IPv4 on one socket; every listen address is served.
TEST_F(HttpServing, EveryListenAddressIsServed) {
    THttpServerOptions options;
    options.Listen = {":0", "127.0.0.1:0"};
    Start(options);
    ASSERT_EQ(server_->Ports().size(), 2u);
    EXPECT_EQ(server_->Ports()[0], server_->Port());
    for (const std::uint16_t port : server_->Ports()) {
        EXPECT_EQ(HttpGet(port, "/now").Status, 200) << port;
    }
    TRawSocket v6("::1", server_->Ports()[0]);
    if (v6.Connected()) {
        ASSERT_TRUE(v6.Send("GET /now HTTP/1.0\r\n\r\n"));
        const std::optional<std::string> answer = v6.ReadUntilClosed(std::chrono::seconds(3));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->rfind("HTTP/1.1 200", 0), 0u);
    }
    THttpServerOptions wrong;
    wrong.Listen = {"127.0.0.1:70000"};
    EXPECT_THROW(Start(wrong), std::runtime_error);
}

// The sockets systemd passes: a listening socket of the test's own as descriptor 3 of a child
// process, with LISTEN_PID and LISTEN_FDS naming it, is served; none passed is a clear error.
TEST_F(HttpServing, SystemdsSocketIsServed) {
    ::unsetenv("LISTEN_FDS");
    THttpServerOptions options;
    options.SystemdSocket = true;
    try {
        Start(options);
        ADD_FAILURE() << "served with no socket passed";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("systemd"), std::string::npos) << error.what();
    }
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&at), &size);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(listening, 3);
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        try {
            TTestHandler handler;
            TServiceLog log(TLogLevel::Error);
            THttpServer server(handler, options, {}, log);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(listening);
    const THttpAnswer answer = HttpGet(ntohs(at.sin_port), "/now", 5000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(answer.Status, 200) << answer.Body;
}

// A TLS port: a TLS client is served; plain HTTP sent to it is told so in plain text, and
// closed.
TEST_F(HttpServing, PlainHttpToTheTlsPortIsToldSo) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("ostrevan-http-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -keyout '" +
        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
        "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    TWebConfig web;
    web.Tls = true;
    web.CertPem = TestFileText(folder / "cert.pem");
    web.KeyPem = TestFileText(folder / "key.pem");
    std::filesystem::remove_all(folder);
    Start({}, web);

    const THttpAnswer plain = HttpExchange(Port(), "GET /now HTTP/1.1\r\nHost: x\r\n\r\n", 5000);
    EXPECT_EQ(plain.Status, 400);
    EXPECT_EQ(plain.Body, "Client sent an HTTP request to an HTTPS server.\n");
    EXPECT_EQ(Rejected(*server_, "plain_http"), 1u);

    namespace asio = boost::asio;
    asio::io_context loop;
    asio::ssl::context context(asio::ssl::context::tls_client);
    asio::ssl::stream<asio::ip::tcp::socket> stream(loop, context);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), Port()});
    stream.handshake(asio::ssl::stream_base::client);
    asio::write(stream, asio::buffer(std::string_view(
                            "GET /now?q=tls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    std::string answer;
    boost::system::error_code error;
    asio::read(stream, asio::dynamic_buffer(answer), error);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("now tls -"), std::string::npos) << answer;
}

TEST(ConnectionSlots, TheCrowdGivesWayNeverTheNewcomer) {
    struct TCase {
        const char* Name;
        std::vector<TSlotView> Open;  // oldest first
        const char* Newcomer;
        std::optional<std::size_t> Evicted;
    };
    const TSlotView a{"a", true}, b{"b", true}, busyB{"b", false}, c{"c", true};
    for (const TCase& test : std::vector<TCase>{
             {"FromTheHolderOfTheMost", {a, b, b, b}, "c", 1},
             {"OldestOfTheMostFirst", {b, a, a, b, a}, "c", 1},
             {"TheNewcomerHoldingTheMostIsTurnedAway", {a, b, b}, "b", std::nullopt},
             {"ATieIsNoReason", {a, a, b, b}, "a", std::nullopt},
             {"TwoFewerThanTheMostMayTake", {a, b, b, b}, "a", 1},
             {"OneFewerIsNoReason", {a, b, b}, "a", std::nullopt},
             {"NoneHeldAgainstOne", {a, b}, "c", std::nullopt},
             {"OnlyThoseWithoutARequest", {busyB, b, busyB, a}, "c", 1},
             {"NoneIdleNoneEvicted", {a, busyB, busyB}, "c", std::nullopt},
             {"ShedWithNoNewcomer", {a, c, c}, "", 1},
         }) {
        EXPECT_EQ(ChooseEvicted(test.Open, test.Newcomer), test.Evicted) << test.Name;
    }
}

}  // namespace
