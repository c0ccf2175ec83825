// SPDX-License-Identifier: MIT
// The exporter program's stop and reload as a process: SIGTERM lets a scrape that can finish in
// time finish and refuses the ones it cuts, and a reload never holds the signals' thread.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ExporterProcess.h"
#include "HttpClient.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

constexpr const char* kCut = "the exporter is shutting down; the probe did not finish\n";

// SIGTERM in the middle of four requests: a probe of a server that answers in 0.8 s within its
// scrape's 2 s, which ends well inside the 5 s of grace, is answered whole; a probe of a silent
// server and a scrape of a thousand targets, both with 30 s to run, are cut when the grace ends
// and say so with 503, never as servers down; a kept connection is told the exporter is not
// ready. The program then ends with status 0.
TEST(ExporterStop, AScrapeFinishesInTimeOrSaysItWasCut) {
    const TWorkFolder work("ostrevan-exporter-stop");
    const TFixtureServer slow(Fixture::AnswerLate(800, MakeOldReply({})));
    const TFixtureServer silent(Fixture::Silent());
    const fs::path list = work.Path / "targets.txt";
    {
        std::ofstream targets(list);
        targets << At(silent.Port()) << "\n";
        for (int i = 0; i < 1000; ++i) {
            targets << "127.0.0." << 2 + i / 200 << ":" << 40000 + i << "\n";
        }
    }
    TChild exporter({OSTREVAN_EXPORTER_EXE, "--web.listen-address", "127.0.0.1:0", "--allow",
                     "127.0.0.0/8", "--timeout", "30", "-f", list.string()},
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    THttpConnection kept(port);
    ASSERT_EQ(kept.Get("/-/ready").Status, 200);

    THttpAnswer inTime, cutProbe, cutScrape;
    std::vector<std::thread> asking;
    asking.emplace_back([&] {
        inTime = HttpExchange(port,
                              "GET /probe?target=" + At(slow.Port()) +
                                  " HTTP/1.0\r\nX-Prometheus-Scrape-Timeout-Seconds: 2\r\n\r\n",
                              15000);
    });
    asking.emplace_back(
        [&] { cutProbe = HttpGet(port, "/probe?target=" + At(silent.Port()), 15000); });
    asking.emplace_back([&] { cutScrape = HttpGet(port, "/metrics", 15000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto signalled = TClock::now();
    exporter.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const THttpAnswer ready = kept.Get("/-/ready");
    for (std::thread& thread : asking) {
        thread.join();
    }
    EXPECT_EQ(exporter.WaitExit(10000), 0);
    EXPECT_LT(TClock::now() - signalled, std::chrono::seconds(8)) << "the grace is 5 s";

    EXPECT_EQ(ready.Status, 503);
    EXPECT_EQ(ready.Body, "shutting down\n");
    EXPECT_EQ(inTime.Status, 200) << inTime.Body;
    EXPECT_NE(inTime.Body.find("\na2s_up 1\n"), std::string::npos) << inTime.Body;
    for (const THttpAnswer* cut : {&cutProbe, &cutScrape}) {
        EXPECT_EQ(cut->Status, 503) << cut->Body;
        EXPECT_EQ(cut->Body, kCut);
    }
    const std::string log = FileText(work.Path / "exporter.log");
    EXPECT_NE(log.find("msg=stopping signal=SIGTERM"), std::string::npos) << log;
}

// A FIFO named as the targets file, which a plain open would wait on for a writer: SIGHUP and
// POST /-/reload fail at once with the reason, the old targets keep serving, the next reload of
// a good file works, and SIGTERM ends the program at once.
TEST(ExporterStop, AReloadOfAFifoFailsAtOnceAndHoldsNothing) {
    const TWorkFolder work("ostrevan-exporter-fifo");
    const TFixtureServer first(Fixture::Answer(MakeOldReply({})));
    const TFixtureServer second(Fixture::Answer(MakeOldReply({})));
    const fs::path list = work.Path / "targets.txt";
    std::ofstream(list) << At(first.Port()) << "\n";
    TChild exporter({OSTREVAN_EXPORTER_EXE, "--web.listen-address", "127.0.0.1:0", "-f",
                     list.string(), "--min-interval", "0"},
                    work.Path / "exporter.log");
    const std::uint16_t port = StartedPort(exporter);
    fs::remove(list);
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);

    exporter.Signal(SIGHUP);
    const auto failedOnce = [&] {
        const auto deadline = TClock::now() + std::chrono::seconds(5);
        while (FileText(work.Path / "exporter.log").find("reload failed") == std::string::npos &&
               TClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return FileText(work.Path / "exporter.log");
    };
    const std::string log = failedOnce();
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
    const auto start = TClock::now();
    const THttpAnswer posted = HttpExchange(port, "POST /-/reload HTTP/1.0\r\n\r\n", 5000);
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(2)) << "no wait for a writer";
    EXPECT_EQ(posted.Status, 500) << posted.Body;
    EXPECT_NE(posted.Body.find(list.string() + ": it is a FIFO, not a regular file"),
              std::string::npos)
        << posted.Body;
    const THttpAnswer kept = HttpGet(port, "/metrics", 5000);
    EXPECT_EQ(SampleOf(kept.Body, "ostrevan_exporter_config_last_reload_successful"), 0.0);
    EXPECT_NE(kept.Body.find("a2s_up{target=\"" + At(first.Port()) + "\"} 1"), std::string::npos)
        << "the old targets keep serving: " << kept.Body;

    fs::remove(list);
    std::ofstream(list) << At(second.Port()) << "\n";
    const THttpAnswer good = HttpExchange(port, "POST /-/reload HTTP/1.0\r\n\r\n", 5000);
    EXPECT_EQ(good.Status, 200) << good.Body;
    const THttpAnswer now = HttpGet(port, "/metrics", 5000);
    EXPECT_EQ(SampleOf(now.Body, "ostrevan_exporter_config_last_reload_successful"), 1.0);
    EXPECT_NE(now.Body.find("a2s_up{target=\"" + At(second.Port()) + "\"} 1"), std::string::npos)
        << now.Body;

    const auto signalled = TClock::now();
    exporter.Signal(SIGTERM);
    EXPECT_EQ(exporter.WaitExit(10000), 0);
    EXPECT_LT(TClock::now() - signalled, std::chrono::seconds(2));
}

}  // namespace
