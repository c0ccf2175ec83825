// SPDX-License-Identifier: MIT
// The exporter's serving model on 127.0.0.1: idle and trickling clients beside honest ones, the
// connection limits, the answer forms a scraper may ask for (gzip, OpenMetrics), the operator's
// pages (/-/healthy, /-/ready, /-/reload) and a handler that throws.
#include "exporter/ExporterServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "TestBcrypt.h"
#include "TestGunzip.h"
#include "TestPromtool.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

using TClock = std::chrono::steady_clock;

std::string At(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// An HTTP/1.1 answer read whole from a raw exchange, chunked or not.
std::string Unchunked(const std::string& body) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            break;
        }
        const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0) {
            break;
        }
        out += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return out;
}

// Many descriptors at once: the test's clients and the exporter's side of them.
void RaiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

class ExporterServing : public testing::Test {
protected:
    ExporterServing() : server_(Fixture::Answer(MakeOldReply({}))) {}

    void Start(TExporterConfig config) {
        config.Allow = TAllowList({*ParseNetwork("127.0.0.0/8")});
        config.ListenAddresses = {"127.0.0.1:0"};
        exporter_ = std::make_unique<TExporter>(std::move(config));
        exporter_->SetResolver([](const std::string& name, TClock::time_point) -> TResolveOutcome {
            if (name == "throws.example") {
                throw std::runtime_error("no socket left");
            }
            return {};
        });
        http_ = std::make_unique<TExporterServer>(*exporter_);
    }
    THttpAnswer Get(const std::string& path, const std::string& headers = "") {
        return HttpGet(http_->Port(), path, 10000, headers);
    }
    std::uint16_t Port() const { return http_->Port(); }

    TFixtureServer server_;
    std::unique_ptr<TExporter> exporter_;
    std::unique_ptr<TExporterServer> http_;
};

// The honest requests: a probe, and a scrape of the targets file, each answered in time.
void ExpectHonestAnswers(std::uint16_t port, std::uint16_t server, const char* what) {
    const THttpAnswer probe = HttpGet(port, "/probe?target=" + At(server), 3000);
    EXPECT_EQ(probe.Status, 200) << what;
    EXPECT_TRUE(Has(probe.Body, "a2s_up 1")) << what << ": " << probe.Body;
    const THttpAnswer scrape = HttpGet(port, "/metrics", 3000);
    EXPECT_EQ(scrape.Status, 200) << what;
    EXPECT_NE(scrape.Body.find("a2s_up{target=\"" + At(server) + "\"} 1"), std::string::npos)
        << what;
}

TEST_F(ExporterServing, IdleAndTricklingClientsHoldNothing) {
    RaiseDescriptorLimit();
    TExporterConfig config;
    config.Targets = {At(server_.Port())};
    config.MinIntervalMs = 1;
    config.ReadTimeoutS = 2;
    Start(config);
    // 500 connections of each kind, from two other addresses (250 each, within the limit of
    // one address): they hold open sockets, and the trickling ones a request never finished.
    for (const bool trickle : {false, true}) {
        const char* what = trickle ? "beside 500 trickling clients" : "beside 500 idle clients";
        std::vector<std::unique_ptr<THttpConnection>> clients;
        clients.reserve(500);
        for (int i = 0; i < 500; ++i) {
            clients.push_back(
                std::make_unique<THttpConnection>(Port(), i % 2 ? "127.0.0.2" : "127.0.0.3"));
        }
        const TClock::time_point opened = TClock::now();
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        std::size_t sent = 0;
        // A byte a second from each while the honest ones ask; never silent, never done.
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            while (trickle && !done) {
                for (auto& client : clients) {
                    client->Send(std::string(1, sent < request.size() ? request[sent] : 'a'));
                }
                ++sent;
                for (int i = 0; i < 10 && !done; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
        ExpectHonestAnswers(Port(), server_.Port(), what);
        EXPECT_LT(TClock::now() - opened, std::chrono::seconds(2)) << what;
        // Past --web.read-timeout, each is closed.
        std::size_t closed = 0;
        for (auto& client : clients) {
            closed += client->WaitClosed(static_cast<int>(
                std::max<long long>(100, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             opened + std::chrono::seconds(5) - TClock::now())
                                             .count())));
        }
        done = true;
        trickler.join();
        EXPECT_EQ(closed, clients.size()) << what;
        ExpectHonestAnswers(Port(), server_.Port(), what);
    }
}

// With every slot held, the crowd gives way: a newcomer from the address holding the most is
// closed, one from an address holding fewer takes the place of the crowd's oldest idle one, and
// the honest kept connection is served throughout.
TEST_F(ExporterServing, PastTheLimitsTheCrowdGivesWay) {
    TExporterConfig config;
    config.MaxConnections = 8;
    Start(config);
    THttpConnection kept(Port());
    ASSERT_EQ(kept.Get("/-/healthy").Status, 200);
    std::vector<std::unique_ptr<THttpConnection>> crowd;
    for (int i = 0; i < 7; ++i) {
        crowd.push_back(std::make_unique<THttpConnection>(Port(), "127.0.0.2"));
        ASSERT_EQ(crowd.back()->Get("/-/healthy").Status, 200);
    }
    {
        THttpConnection refused(Port(), "127.0.0.2");
        EXPECT_TRUE(refused.WaitClosed(1000)) << "the crowd's newcomer";
    }
    THttpConnection admitted(Port(), "127.0.0.3");
    EXPECT_EQ(admitted.Get("/-/ready").Status, 200);
    EXPECT_TRUE(crowd.front()->WaitClosed(1000)) << "the crowd's oldest gave its place";
    EXPECT_FALSE(crowd.back()->WaitClosed(100)) << "only one went";
    EXPECT_EQ(kept.Get("/-/healthy").Status, 200) << "the kept connection is still served";
}

TEST_F(ExporterServing, GzipAndOpenMetricsOnRequest) {
    TExporterConfig config;
    config.Targets = {At(server_.Port())};
    Start(config);
    const THttpAnswer plain = Get("/metrics");
    ASSERT_EQ(plain.Status, 200);
    EXPECT_EQ(plain.Headers.find("Content-Encoding"), std::string::npos);

    // HTTP/1.1, as Prometheus asks: the stream comes chunked, then gzip-compressed.
    const THttpAnswer zipped = HttpExchange(
        Port(),
        "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept-Encoding: gzip\r\n\r\n",
        10000);
    ASSERT_EQ(zipped.Status, 200);
    EXPECT_NE(zipped.Headers.find("Content-Encoding: gzip"), std::string::npos) << zipped.Headers;
    const std::string unzipped = TestGunzip(Unchunked(zipped.Body));
    EXPECT_NE(unzipped.find("a2s_up{target=\"" + At(server_.Port()) + "\"} 1"), std::string::npos)
        << unzipped;
    EXPECT_NE(unzipped.find("# TYPE ostrevan_exporter_servers_asked_total counter"),
              std::string::npos);
    EXPECT_EQ(TestPromtool(unzipped), "") << unzipped;
    EXPECT_EQ(Get("/metrics", "Accept-Encoding: gzip;q=0\r\n").Headers.find("Content-Encoding"),
              std::string::npos);

    const std::string openMetrics =
        "Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5\r\n";
    for (const std::string& path :
         std::vector<std::string>{"/metrics", "/probe?target=" + At(server_.Port())}) {
        const THttpAnswer open = Get(path, openMetrics);
        ASSERT_EQ(open.Status, 200) << path;
        EXPECT_NE(open.Headers.find("Content-Type: application/openmetrics-text; version=1.0.0"),
                  std::string::npos)
            << path << ": " << open.Headers;
        ASSERT_GE(open.Body.size(), 6u);
        EXPECT_EQ(open.Body.substr(open.Body.size() - 6), "# EOF\n") << path;
        EXPECT_EQ(open.Body.find("# EOF"), open.Body.size() - 6) << path;
    }
    EXPECT_NE(
        Get("/metrics", openMetrics).Body.find("# TYPE ostrevan_exporter_servers_asked counter"),
        std::string::npos);
}

TEST_F(ExporterServing, OperatorPagesAndRequestsThatFail) {
    Start({});
    struct TCase {
        const char* Name;
        std::string Request;
        int Status;
    };
    for (const TCase& c : std::vector<TCase>{
             {"Healthy", "GET /-/healthy HTTP/1.0\r\n\r\n", 200},
             {"Ready", "GET /-/ready HTTP/1.0\r\n\r\n", 200},
             {"HeadHealthy", "HEAD /-/healthy HTTP/1.0\r\n\r\n", 200},
             {"ReloadIsAPost", "GET /-/reload HTTP/1.0\r\n\r\n", 405},
             {"Reload", "POST /-/reload HTTP/1.0\r\n\r\n", 200},
             {"GetWithABody", "GET /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 400},
             {"ChunkedBody",
              "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
              "\r\n3\r\nabc\r\n0\r\n\r\n",
              400},
             {"HugeBody",
              "GET / HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'a'), 413},
             // The handler throws (a socket that cannot be made): an answer, not an abort.
             {"HandlerThrows", "GET /probe?target=throws.example HTTP/1.0\r\n\r\n", 500},
         }) {
        const THttpAnswer answer = HttpExchange(Port(), c.Request, 10000);
        EXPECT_EQ(answer.Status, c.Status) << c.Name << ": " << answer.Body;
    }
    EXPECT_EQ(Get("/-/ready").Status, 200) << "the exporter still serves";
}

// A probe that waits longer than --web.read-timeout for its server is suspended, not idle: it
// gets its answer.
TEST_F(ExporterServing, AWaitLongerThanTheReadTimeoutIsAnswered) {
    const TFixtureServer slow(Fixture::Delayed(1500, Fixture::Answer(MakeOldReply({}))));
    TExporterConfig config;
    config.ReadTimeoutS = 1;
    config.TimeoutMs = 2500;
    Start(config);
    THttpConnection connection(Port());
    const THttpAnswer answer = connection.Get("/probe?target=" + At(slow.Port()), 10000);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(Has(answer.Body, "a2s_up 1")) << answer.Body;
}

// Scrapes waiting for a batch hold no thread: a hundred at once, all answered by the one batch.
TEST_F(ExporterServing, ManyScrapesWaitOnOneBatch) {
    const TFixtureServer silent(Fixture::Silent());
    TExporterConfig config;
    config.Targets = {At(silent.Port())};
    config.TimeoutMs = 1000;
    Start(config);
    std::vector<std::unique_ptr<THttpConnection>> scrapers;
    scrapers.reserve(100);
    for (int i = 0; i < 100; ++i) {
        scrapers.push_back(std::make_unique<THttpConnection>(Port(), "127.0.0.2"));
    }
    const TClock::time_point start = TClock::now();
    for (auto& scraper : scrapers) {
        ASSERT_TRUE(scraper->Send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }
    std::size_t whole = 0;
    for (auto& scraper : scrapers) {
        scraper->WaitClosed(5000);
        const std::string& answer = scraper->Received();
        whole += answer.rfind("HTTP/1.1 200", 0) == 0 &&
                 answer.find("a2s_error{target=\"" + At(silent.Port()) +
                             "\",code=\"timeout\"} 1") != std::string::npos;
    }
    EXPECT_EQ(whole, scrapers.size());
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(3)) << "one batch of 1 s for all";
    EXPECT_TRUE(Has(Get("/metrics").Body, "ostrevan_exporter_target_batches_total 1"));
}

// The heap is trimmed after a batch on a thread of its own, once the scrape has its answer: a
// trim takes every arena's lock, and a request that waited for it would wait for all of them.
TEST_F(ExporterServing, TheHeapIsTrimmedOffTheRequestsPath) {
    const TFixtureServer server(Fixture::Answer(MakeOldReply({})));
    TExporterConfig config;
    config.Targets = {At(server.Port())};
    Start(config);
    std::mutex mutex;
    std::condition_variable started;
    std::optional<TClock::time_point> trimmedAt;
    exporter_->SetHeapTrim([&] {
        {
            const std::lock_guard lock(mutex);
            trimmedAt = TClock::now();
        }
        started.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // a trim that takes long
    });
    const THttpAnswer scrape = Get("/metrics");
    const TClock::time_point answered = TClock::now();
    EXPECT_TRUE(Has(scrape.Body, "a2s_up{target=\"" + At(server.Port()) + "\"} 1")) << scrape.Body;
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        started.wait_for(lock, std::chrono::seconds(3), [&] { return trimmedAt.has_value(); }));
    EXPECT_GE(*trimmedAt, answered) << "the scrape's answer waited for the trim";
    lock.unlock();
    // While the trim runs, requests are answered at once.
    const TClock::time_point asked = TClock::now();
    EXPECT_EQ(Get("/-/healthy").Status, 200);
    EXPECT_TRUE(Has(Get("/metrics").Body, "a2s_up{target=\"" + At(server.Port()) + "\"} 1"));
    EXPECT_LT(TClock::now() - asked, std::chrono::milliseconds(400));
}

// Probes waiting for a silent server hold no thread: sixty of them wait on the probes' one
// thread while a probe of an answering server beside them is answered at once.
TEST_F(ExporterServing, ProbesWaitWithoutAThreadEach) {
    const TFixtureServer silent(Fixture::Silent());
    TExporterConfig config;
    config.TimeoutMs = 1000;
    Start(config);
    ASSERT_TRUE(Has(Get("/probe?target=" + At(server_.Port())).Body, "a2s_up 1"));
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const auto before = threads();
    std::vector<std::unique_ptr<THttpConnection>> waiting;
    for (int i = 0; i < 60; ++i) {
        waiting.push_back(std::make_unique<THttpConnection>(Port()));
        ASSERT_TRUE(waiting.back()->SendGet("/probe?target=" + At(silent.Port())));
    }
    ASSERT_TRUE(silent.WaitForRequests(60, 5000));
    EXPECT_LE(threads(), before + 1);
    const TClock::time_point start = TClock::now();
    EXPECT_TRUE(Has(Get("/probe?target=" + At(server_.Port())).Body, "a2s_up 1"));
    EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(500));
    for (auto& probe : waiting) {
        const THttpAnswer answer = probe->ReceiveAnswer(5000);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_TRUE(Has(answer.Body, "a2s_up 0")) << answer.Body;
    }
}

// Clients that go away while their probes and scrapes wait: the answers find their connections
// closed, and the exporter serves on.
TEST_F(ExporterServing, ClientsGoneBeforeTheirAnswers) {
    const TFixtureServer silent(Fixture::Silent());
    TExporterConfig config;
    config.Targets = {At(silent.Port())};
    config.MinIntervalMs = 1;
    config.TimeoutMs = 300;
    Start(config);
    {
        std::vector<std::unique_ptr<THttpConnection>> gone;
        for (int i = 0; i < 8; ++i) {
            gone.push_back(std::make_unique<THttpConnection>(Port()));
            gone.back()->SendGet(i % 2 ? "/metrics" : "/probe?target=" + At(silent.Port()));
        }
        ASSERT_TRUE(silent.WaitForRequests(2, 5000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Get("/-/healthy").Status, 200);
    const THttpAnswer probe = Get("/probe?target=" + At(silent.Port()));
    EXPECT_TRUE(Has(probe.Body, "a2s_up 0")) << probe.Body;
}

// Each scrape's budget has its own snapshot: a scraper with a short time-out sees a slow server
// down, one with a longer time-out at the same moment sees it up, and neither waits past its
// own time.
TEST_F(ExporterServing, ScrapesOfDifferentBudgetsKeepTheirOwnAnswers) {
    const TFixtureServer slow(Fixture::Delayed(400, Fixture::Answer(MakeOldReply({}))));
    TExporterConfig config;
    config.Targets = {At(slow.Port())};
    Start(config);
    const std::string up = "a2s_up{target=\"" + At(slow.Port()) + "\"} ";
    THttpAnswer shortScrape, longScrape;
    double shortSeconds = 0;
    std::thread first([&] {
        const TClock::time_point start = TClock::now();
        shortScrape = Get("/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 0.3\r\n");
        shortSeconds = std::chrono::duration<double>(TClock::now() - start).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    longScrape = Get("/metrics");
    first.join();
    EXPECT_NE(shortScrape.Body.find(up + "0"), std::string::npos) << shortScrape.Body;
    EXPECT_LT(shortSeconds, 0.45) << "answered within its own time";
    EXPECT_NE(longScrape.Body.find(up + "1"), std::string::npos) << longScrape.Body;
}

class ExporterReload : public ExporterServing {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("ostrevan-reload-" + std::to_string(::getpid()) + ".txt");
    }
    void TearDown() override { std::filesystem::remove(path_); }
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::filesystem::path path_;
};

TEST_F(ExporterReload, AReloadTakesAGoodFileOnlyAndTheOldOneKeepsServing) {
    const TFixtureServer second(Fixture::Answer(MakeOldReply({})));
    Write(At(server_.Port()) + "\n");
    TExporterConfig config;
    config.TargetsFile = path_.string();
    config.Targets = {At(server_.Port())};
    config.MinIntervalMs = 60000;
    Start(config);
    const std::string first = "a2s_up{target=\"" + At(server_.Port()) + "\"} 1";
    const std::string added = "a2s_up{target=\"" + At(second.Port()) + "\"} 1";
    ASSERT_NE(Get("/metrics").Body.find(first), std::string::npos);

    struct TCase {
        const char* Name;
        std::function<void()> Change;
        bool Succeeds;
    };
    for (const TCase& c : std::vector<TCase>{
             {"Bad", [&] { Write(At(second.Port()) + "\n127.0.0.1:70000\n"); }, false},
             {"Removed", [&] { std::filesystem::remove(path_); }, false},
             {"AFolder", [&] { std::filesystem::create_directory(path_); }, false},
             {"Good",
              [&] {
                  std::filesystem::remove(path_);
                  Write(At(server_.Port()) + "\n" + At(second.Port()) + "\n");
              },
              true},
         }) {
        c.Change();
        const THttpAnswer reload = HttpExchange(Port(), "POST /-/reload HTTP/1.0\r\n\r\n", 5000);
        EXPECT_EQ(reload.Status, c.Succeeds ? 200 : 500) << c.Name << ": " << reload.Body;
        const THttpAnswer metrics = Get("/metrics");
        EXPECT_TRUE(
            Has(metrics.Body, std::string("ostrevan_exporter_config_last_reload_successful ") +
                                  (c.Succeeds ? "1" : "0")))
            << c.Name;
        EXPECT_NE(metrics.Body.find(first), std::string::npos) << c.Name;
        EXPECT_EQ(metrics.Body.find(added) != std::string::npos, c.Succeeds)
            << c.Name << ": a new list is asked at once, a bad one never";
    }
}

// A reload reads the users again (the old password stops working, the new one works), and a
// file that would switch TLS on is refused: that needs a restart.
TEST_F(ExporterReload, WebConfigUsersAndTheTlsSwitch) {
    const auto write = [&](const std::string& text) {
        std::ofstream(path_, std::ios::binary) << text;
    };
    write("basic_auth_users:\n  prometheus: " + TestBcrypt("old horse") + "\n");
    TExporterConfig config;
    config.Allow = TAllowList({*ParseNetwork("127.0.0.0/8")});
    config.WebConfigFile = path_.string();
    config.ListenAddresses = {"127.0.0.1:0"};
    exporter_ = std::make_unique<TExporter>(config);
    http_ = std::make_unique<TExporterServer>(*exporter_, *ReadWebConfig(path_.string()).Config);
    const std::string oldPair = "Authorization: Basic cHJvbWV0aGV1czpvbGQgaG9yc2U=\r\n";
    const std::string newPair = "Authorization: Basic cHJvbWV0aGV1czpuZXcgaG9yc2U=\r\n";
    EXPECT_EQ(Get("/-/healthy").Status, 401);
    EXPECT_NE(Get("/-/healthy").Headers.find("WWW-Authenticate: Basic"), std::string::npos);
    EXPECT_EQ(Get("/-/healthy", oldPair).Status, 200);
    EXPECT_EQ(Get("/-/healthy", newPair).Status, 401);

    write("basic_auth_users:\n  prometheus: " + TestBcrypt("new horse") + "\n");
    ASSERT_EQ(http_->Reload(), std::nullopt);
    EXPECT_EQ(Get("/-/healthy", oldPair).Status, 401) << "a remembered pair is forgotten";
    EXPECT_EQ(Get("/-/healthy", newPair).Status, 200);

    const std::filesystem::path pem = path_.string() + ".pem";
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
    write("tls_server_config:\n  cert_file: " + pem.string() + "\n  key_file: " + pem.string() +
          "\n");
    const std::optional<std::string> error = http_->Reload();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("switching TLS on needs a restart"), std::string::npos) << *error;
    EXPECT_EQ(Get("/-/healthy", newPair).Status, 200) << "the old users keep serving";
    std::filesystem::remove(pem);
}

}  // namespace
