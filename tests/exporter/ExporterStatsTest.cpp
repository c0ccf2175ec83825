// SPDX-License-Identifier: MIT
// The exporter's own families as TExporterStats writes them, through `promtool check metrics`.
#include "prometheus/ExporterStats.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "TestPromtool.h"

namespace {

constexpr std::string_view kCodes[] = {"timeout", "refused"};

// The HTTP server's refusals, one series a reason, in both text formats (promtool reads the
// classic one); none given, no family.
TEST(ExporterStats, TheServersRefusalsByReason) {
    const TExporterStats stats(kCodes, "1.2.3");
    TExporterStats::TGauges gauges;
    gauges.Rejected = {{"connection_limit", 3}, {"read_header_timeout", 0}, {"bad_request", 7}};
    const std::string text = stats.Text(gauges);
    EXPECT_EQ(TestPromtool(text), "") << text;
    for (const char* line :
         {"# HELP ostrevan_exporter_http_connections_rejected_total HTTP connections the server "
          "refused or closed before an answer, by reason.\n"
          "# TYPE ostrevan_exporter_http_connections_rejected_total counter\n"
          "ostrevan_exporter_http_connections_rejected_total{reason=\"connection_limit\"} 3\n"
          "ostrevan_exporter_http_connections_rejected_total{reason=\"read_header_timeout\"} 0\n"
          "ostrevan_exporter_http_connections_rejected_total{reason=\"bad_request\"} 7\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    const std::string open = stats.Text(gauges, true);
    EXPECT_NE(open.find("# TYPE ostrevan_exporter_http_connections_rejected counter\n"),
              std::string::npos)
        << open;

    const std::string none = stats.Text({});
    EXPECT_EQ(none.find("rejected"), std::string::npos) << none;
    EXPECT_EQ(TestPromtool(none), "");
}

}  // namespace
