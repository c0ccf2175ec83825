// SPDX-License-Identifier: MIT
// The HTTP kit served with a handler of the test's own, on 127.0.0.1: what the server decides
// itself (methods, bodies, the route's headers, a handler that throws) and what it leaves to the
// handler (answers now, later from another thread, at shutdown), each answer counted once.
#include "http/HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "HttpClient.h"
#include "TestHttpHandler.h"
#include "http/RequestHead.h"

namespace {

class HttpServer : public testing::Test {
protected:
    HttpServer() {
        THttpServerOptions options;
        options.Listen = {"127.0.0.1:0"};
        options.Realm = "test";
        server_ = std::make_unique<THttpServer>(handler_, options, TWebConfig{}, log_);
    }
    std::uint16_t Port() const { return server_->Port(); }

    TServiceLog log_{TLogLevel::Error};
    TTestHandler handler_;
    std::unique_ptr<THttpServer> server_;
};

TEST_F(HttpServer, TheServerDecidesFramingAndTheHandlerTheRest) {
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
        std::string Body;    // a part of it
        std::string Header;  // a part of the headers
        const char* Route;   // as counted
    };
    const std::vector<TCase> cases = {
        {"Now", "GET /now?q=a%20b HTTP/1.0\r\nX-Test: t\r\n\r\n", 200, "now a b t\n",
         "Content-Type: text/plain", "/now"},
        {"Head", "HEAD /now HTTP/1.0\r\n\r\n", 200, "", "", "/now"},
        {"Later", "GET /later HTTP/1.0\r\n\r\n", 200, std::string(2000, 'x'),
         "Vary: Accept-Encoding", "/later"},
        {"LaterInGzip", "GET /later HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n", 200, "",
         "Content-Encoding: gzip", "/later"},
        {"Unknown", "GET /nowhere HTTP/1.0\r\n\r\n", 404, "no such page", "", "other"},
        {"PostOnly", "GET /post HTTP/1.0\r\n\r\n", 405, "only POST here", "Allow: POST", "/post"},
        {"GetOnly", "POST /now HTTP/1.0\r\n\r\n", 405, "only GET and HEAD", "Allow: GET, HEAD",
         "/now"},
        {"PostWithABody", "POST /post HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 200, "posted", "",
         "/post"},
        {"GetWithABody", "GET /now HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 400, "no body", "",
         "/now"},
        {"Throws", "GET /throws HTTP/1.0\r\n\r\n", 500, "the handler's own fault", "", "/throws"},
    };
    for (const TCase& c : cases) {
        const THttpAnswer answer = HttpExchange(Port(), c.Request, 5000);
        EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
        EXPECT_NE(answer.Body.find(c.Body), std::string::npos) << c.Name << ": " << answer.Body;
        EXPECT_NE(answer.Headers.find(c.Header), std::string::npos)
            << c.Name << ": " << answer.Headers;
    }
    // Each answer counted once, under its route's name and its status.
    const auto answers = handler_.Answers();
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(answers[i].first, cases[i].Route) << cases[i].Name;
        EXPECT_EQ(answers[i].second, static_cast<unsigned>(cases[i].Status)) << cases[i].Name;
    }
}

// An answer the handler holds is given when the server shuts down, before its loop stops.
TEST_F(HttpServer, ShutdownEndsTheHandlersWork) {
    THttpAnswer held;
    std::thread client([&] { held = HttpGet(Port(), "/held", 5000); });
    const auto start = std::chrono::steady_clock::now();
    while (handler_.Held() == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(handler_.Held(), 1u);
    server_->Shutdown(std::chrono::milliseconds(100));
    client.join();
    EXPECT_EQ(held.Status, 503) << held.Body;
}

TEST(HttpAccept, ListsAndWeights) {
    struct TCase {
        const char* List;
        bool Accepts;
    };
    for (const TCase& c : std::vector<TCase>{{"gzip", true},
                                             {"deflate, gzip", true},
                                             {" gzip ;q=0.5", true},
                                             {"gzip;q=0", false},
                                             {"gzip;q=0.0", false},
                                             {"gzip;level=1", true},
                                             {"x-gzip", false},
                                             {"", false}}) {
        EXPECT_EQ(AcceptsIn(std::string_view(c.List), "gzip"), c.Accepts) << c.List;
    }
    EXPECT_FALSE(AcceptsIn(std::nullopt, "gzip"));
}

}  // namespace
