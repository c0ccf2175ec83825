// SPDX-License-Identifier: MIT
#include "prometheus/ProcessMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "prometheus/MetricsText.h"

#ifndef OSTREVAN_REVISION
// Ends up as the `revision` label of the build info when the build defines no revision of its own.
#define OSTREVAN_REVISION "unknown"
#endif

namespace {

// A file that cannot be opened gives an empty string, which StatFields() turns into no fields and
// BootTime() into 0. Reading to the end matters here, as files in /proc commonly report a size of
// 0.
std::string FileText(const char* path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// /proc/self/stat's fields after the command's name, which may hold spaces and parentheses: the
// name ends at the last ')'. Field 3 (the state) is the first of them.
std::vector<std::string> StatFields() {
    const std::string text = FileText("/proc/self/stat");
    const std::size_t close = text.rfind(')');
    std::vector<std::string> fields;
    // Without a ')' the list stays empty, and Field() then gives 0 for each number asked.
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// `number` counts from 1 over the whole stat line, as proc(5) does, so field 14 is at index 11. A
// field past the end gives 0, and so does a number below 3, whose index wraps round to a huge one.
double Field(const std::vector<std::string>& fields, std::size_t number) {
    const std::size_t index = number - 3;
    return index < fields.size() ? std::strtod(fields[index].c_str(), nullptr) : 0;
}

// When this program began, for where /proc/stat cannot be read (the service's unit shows the
// process only its own entries of /proc: ProcSubset=pid).
const double gLoadedAt =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

// Seconds since the epoch at which the system booted, or 0 when there is no btime line;
// AppendProcessMetrics() takes 0 as the sign to use gLoadedAt.
double BootTime() {
    std::istringstream lines(FileText("/proc/stat"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("btime ", 0) == 0) {
            // Skips the 6 characters of "btime ", so "btime 1700000000" gives 1700000000.
            return std::strtod(line.c_str() + 6, nullptr);
        }
    }
    return 0;
}

double OpenDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) {
        return 0;
    }
    double count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Leaves out "." and ".."; the other entries are named by descriptor number. With 0, 1 and
        // 2 open, the loop counts 4, the folder's own included, and 3 is returned.
        count += entry->d_name[0] != '.';
    }
    ::closedir(folder);
    return count - 1;  // the folder's own, open while it is read
}

}  // namespace

// Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as gcc.
std::string CompilerText() {
#if defined(__clang__)
    return "clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
           "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "unknown";
#endif
}

void AppendProcessMetrics(std::string& out, bool openMetrics) {
    // Read once, so that CPU time, memory and start time come from the same snapshot.
    const std::vector<std::string> stat = StatFields();
    const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    // Zeroed first, so a failed getrlimit() shows as a limit of 0 rather than as stray memory.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    rlimit address{};
    ::getrlimit(RLIMIT_AS, &address);
    const double boot = BootTime();
    // User and system time are in clock ticks: 250 and 50 at 100 ticks a second make 3 seconds.
    AppendSingleSample(out, "process_cpu_seconds_total", "counter",
                       "Total user and system CPU time spent in seconds.",
                       (Field(stat, 14) + Field(stat, 15)) / ticks, openMetrics);
    AppendSingleSample(out, "process_open_fds", "gauge", "Number of open file descriptors.",
                       OpenDescriptors(), openMetrics);
    AppendSingleSample(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
                       files.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(files.rlim_cur),
                       openMetrics);
    AppendSingleSample(out, "process_virtual_memory_bytes", "gauge",
                       "Virtual memory size in bytes.", Field(stat, 23), openMetrics);
    // -1 for no limit, as the Go client writes it.
    AppendSingleSample(
        out, "process_virtual_memory_max_bytes", "gauge",
        "Maximum amount of virtual memory available in bytes.",
        address.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(address.rlim_cur),
        openMetrics);
    // Field 24 counts pages, unlike field 23, which is in bytes already: 2560 pages of 4096 bytes
    // are 10485760.
    AppendSingleSample(out, "process_resident_memory_bytes", "gauge",
                       "Resident memory size in bytes.", Field(stat, 24) * page, openMetrics);
    // Field 22 is in ticks since boot: a boot at 1700000000 and 5000 ticks at 100 a second give
    // 1700000050.
    AppendSingleSample(out, "process_start_time_seconds", "gauge",
                       "Start time of the process since unix epoch in seconds.",
                       boot > 0 ? boot + Field(stat, 22) / ticks : gLoadedAt, openMetrics);
}

void AppendBuildInfo(std::string& out, std::string_view version) {
    // `openMetrics` can stay false because only a counter's name differs between the formats, and
    // this is a gauge.
    AppendFamilyHeader(out, "ostrevan_exporter_build_info", "gauge",
                       "The exporter's version, the revision it was built from and the compiler; "
                       "always 1.",
                       false);
    // Label() copies its value into `out` at once, so the temporary from CompilerText() need not
    // outlive this statement.
    TSampleLine(out, "ostrevan_exporter_build_info")
        .Label("version", version)
        .Label("revision", OSTREVAN_REVISION)
        .Label("compiler", CompilerText())
        .End(1);
}
