// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A program run as a script runs it, for the benchmarks: timed from its spawn to its exit, its
// output read whole, its peak resident memory read from the process itself.

struct TRun {
    double Ms = 0;
    double FirstLineMs = -1;  // from the spawn to the first whole line read
    double PeakKiB = 0;
    int Status = -1;
    // When this process began to read its output, in nanoseconds of the real-time clock (the
    // clock of the kernel's arrival stamps).
    std::int64_t ReadFromNs = -1;
    std::string Output;
};

// Spawns the program, reads all it prints, and times it from the spawn to its exit. SIGCHLD is
// held back in this process from the first call on. Throws std::runtime_error when it cannot
// start. `readAfterMs` holds the reading back that long after the spawn, as a slow reader does.
TRun RunProgram(std::vector<std::string> arguments, int readAfterMs = 0);

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when there is none.
double StatusKiB(pid_t pid, std::string_view field);
