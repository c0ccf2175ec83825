// SPDX-License-Identifier: MIT
// The metrics cache alone, without HTTP: a scrape served from the snapshot kept deflated, the
// targets asked once an interval, and a new list of targets asked at once.
#include "exporter/MetricsCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestGunzip.h"
#include "exporter/Exporter.h"
#include "http/ResponseBody.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

namespace {

// A scrape served from the snapshot kept deflated reads as the one served from the batch's own
// samples, in plain text and in gzip.
TEST(MetricsCache, AKeptSnapshotAnswersAsTheBatchDid) {
    const TFixtureServer first(Fixture::Answer(MakeOldReply({})));
    const TFixtureServer second(Fixture::Answer(MakeModernReply({})));
    TExporterConfig config;
    config.Targets = {"127.0.0.1:" + std::to_string(first.Port()),
                      "127.0.0.1:" + std::to_string(second.Port())};
    TExporter exporter(config);
    const auto scrape = [&exporter] {
        THttpReply reply;
        exporter.Metrics({}, [&reply](THttpReply answer) { reply = std::move(answer); });
        return reply;
    };
    // Without a runner the batch runs within the call, and its snapshot is kept by its end.
    THttpReply fresh = scrape();
    ASSERT_TRUE(fresh.Stream);
    THttpReply kept = scrape();
    ASSERT_TRUE(kept.Deflated);
    const auto servers = [](THttpReply reply, bool gzip) {
        reply.Body.clear();  // the exporter's own metrics, which move on between scrapes
        const std::string body = TResponseBody(std::move(reply), gzip).All();
        return gzip ? TestGunzip(body) : body;
    };
    const std::string batch = servers(fresh, false);  // the stream is read once
    EXPECT_NE(batch.find("a2s_up{target=\"127.0.0.1:" + std::to_string(second.Port()) + "\"} 1"),
              std::string::npos)
        << batch;
    EXPECT_EQ(servers(kept, false), batch);
    EXPECT_EQ(servers(kept, true), batch);
}

std::string Text(THttpReply reply) {
    return TResponseBody(std::move(reply), false).All();
}

// The targets are asked once an interval however many scrape; a new list is asked at once, and
// a scrape never gets the old list's results.
TEST(MetricsCache, OneBatchAnIntervalAndANewListAtOnce) {
    const TFixtureServer first(Fixture::Answer(MakeOldReply({})));
    const TFixtureServer second(Fixture::Answer(MakeOldReply({})));
    const std::string a = "127.0.0.1:" + std::to_string(first.Port());
    const std::string b = "127.0.0.1:" + std::to_string(second.Port());
    TExporterConfig config;
    config.MinIntervalMs = 60000;
    const TNameResolver resolver;  // the targets are addresses: never called
    TExporterStats stats(std::vector<std::string_view>{"timeout"}, "1.2.3");
    const std::atomic<bool> stop{false};
    TMetricsCache cache(config, resolver, stats, stop, [] { return 0; });
    const auto scrape = [&cache] {
        THttpReply reply;
        cache.Metrics({}, [&reply](THttpReply answer) { reply = std::move(answer); });
        return Text(std::move(reply));
    };
    EXPECT_EQ(scrape().find("a2s_up"), std::string::npos) << "no targets, no servers";
    cache.SetTargets({a});
    for (int i = 0; i < 3; ++i) {
        const std::string text = scrape();
        EXPECT_NE(text.find("a2s_up{target=\"" + a + "\"} 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nostrevan_exporter_targets 1\n"), std::string::npos) << text;
    }
    EXPECT_EQ(first.Requests().size(), 1u) << "one batch in the interval";
    cache.SetTargets({b});
    const std::string text = scrape();
    EXPECT_NE(text.find("a2s_up{target=\"" + b + "\"} 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(a), std::string::npos) << text;
    EXPECT_EQ(second.Requests().size(), 1u);
}

}  // namespace
