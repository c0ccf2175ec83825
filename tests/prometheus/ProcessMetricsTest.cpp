// SPDX-License-Identifier: MIT
#include "prometheus/ProcessMetrics.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Reads this test process's own metrics back out of the generated text and checks that they are
// plausible, since exact values change from run to run. The address space limit is the exception:
// the test sets it itself, so the printed number can be compared exactly.
TEST(ProcessMetrics, EveryFamilyWithAPlausibleValue) {
    std::string text;
    AppendProcessMetrics(text, false);
    AppendBuildInfo(text, "1.2.3");
    for (const char* family : {"process_cpu_seconds_total ", "process_open_fds ",
                               "process_max_fds ", "process_virtual_memory_bytes ",
                               "process_resident_memory_bytes ", "process_start_time_seconds "}) {
        // The line feed before the name and the space after it match the sample line alone, not
        // the HELP and TYPE lines, where the name follows other words.
        const std::size_t at = text.find(std::string("\n") + family);
        ASSERT_NE(at, std::string::npos) << family << " in:\n" << text;
        const double value = std::strtod(text.c_str() + at + 1 + std::strlen(family), nullptr);
        EXPECT_GE(value, 0) << family;
        // A process this young may have used too little CPU time to show more than 0.
        if (std::string_view(family) != "process_cpu_seconds_total ") {
            EXPECT_GT(value, 0) << family;
        }
    }
    const std::size_t start = text.find("\nprocess_start_time_seconds ");
    // 28 skips the line feed, the 26 characters of the name and the space. The loop above has
    // already asserted that the sample is there.
    const double started = std::strtod(text.c_str() + start + 28, nullptr);
    EXPECT_GT(started, 1.7e9) << "seconds since 1970, not since boot";
    EXPECT_NE(text.find("ostrevan_exporter_build_info{version=\"1.2.3\""), std::string::npos);
    EXPECT_NE(text.find("compiler=\"" + CompilerText() + "\"} 1\n"), std::string::npos) << text;

    std::string open;
    AppendProcessMetrics(open, true);
    EXPECT_NE(open.find("# TYPE process_cpu_seconds counter\n"), std::string::npos) << open;
}

// Returns -2 for a missing sample, because -1 is a real value here: no limit.
double ProcessSample(const std::string& text, const std::string& family) {
    const std::size_t at = text.find("\n" + family + " ");
    return at == std::string::npos ? -2
                                   : std::strtod(text.c_str() + at + family.size() + 2, nullptr);
}

// The address space's limit as the Go client writes it: the soft limit, -1 for none.
TEST(ProcessMetrics, TheVirtualMemoryLimitOrMinusOne) {
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &kept), 0);
    std::string before;
    AppendProcessMetrics(before, false);
    // Far above what this process holds (the sanitizers' shadow memory included), so that
    // nothing it does meanwhile fails.
    const double used = ProcessSample(before, "process_virtual_memory_bytes");
    ASSERT_GT(used, 0) << before;
    // Adds 16 GiB to what is already mapped.
    const auto limit = static_cast<rlim_t>(used) + (rlim_t{1} << 34);
    const struct {
        const char* Name;
        rlim_t Soft;
        double Shown;
    } cases[] = {
        {"Limited", limit, static_cast<double>(limit)},
        {"Unlimited", RLIM_INFINITY, -1},
    };
    for (const auto& c : cases) {
        if (c.Soft != RLIM_INFINITY ? c.Soft > kept.rlim_max : kept.rlim_max != RLIM_INFINITY) {
            continue;  // beyond the hard limit, which this process cannot raise
        }
        // The hard limit stays as it was, because an unprivileged process that lowered it could
        // not raise it again.
        const rlimit soft{c.Soft, kept.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &soft), 0) << c.Name;
        std::string text;
        AppendProcessMetrics(text, false);
        // Restored before anything is checked, so the changed limit covers only the one call and a
        // failed expectation cannot leave it in force.
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &kept), 0);
        EXPECT_EQ(ProcessSample(text, "process_virtual_memory_max_bytes"), c.Shown)
            << c.Name << ":\n"
            << text;
        EXPECT_NE(text.find("# TYPE process_virtual_memory_max_bytes gauge\n"), std::string::npos);
    }
}

}  // namespace
