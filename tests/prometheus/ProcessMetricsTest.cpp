// SPDX-License-Identifier: MIT
#include "prometheus/ProcessMetrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

TEST(ProcessMetrics, EveryFamilyWithAPlausibleValue) {
    std::string text;
    AppendProcessMetrics(text, false);
    AppendBuildInfo(text, "1.2.3");
    for (const char* family : {"process_cpu_seconds_total ", "process_open_fds ",
                               "process_max_fds ", "process_virtual_memory_bytes ",
                               "process_resident_memory_bytes ", "process_start_time_seconds "}) {
        const std::size_t at = text.find(std::string("\n") + family);
        ASSERT_NE(at, std::string::npos) << family << " in:\n" << text;
        const double value = std::strtod(text.c_str() + at + 1 + std::strlen(family), nullptr);
        EXPECT_GE(value, 0) << family;
        if (std::string_view(family) != "process_cpu_seconds_total ") {
            EXPECT_GT(value, 0) << family;
        }
    }
    const std::size_t start = text.find("\nprocess_start_time_seconds ");
    const double started = std::strtod(text.c_str() + start + 28, nullptr);
    EXPECT_GT(started, 1.7e9) << "seconds since 1970, not since boot";
    EXPECT_NE(text.find("ostrevan_exporter_build_info{version=\"1.2.3\""), std::string::npos);
    EXPECT_NE(text.find("compiler=\"" + CompilerText() + "\"} 1\n"), std::string::npos) << text;

    std::string open;
    AppendProcessMetrics(open, true);
    EXPECT_NE(open.find("# TYPE process_cpu_seconds counter\n"), std::string::npos) << open;
}

}  // namespace
