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

}  // namespace
