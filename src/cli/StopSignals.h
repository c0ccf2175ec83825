// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

// What a stop signal asks of a run: set from a signal handler (or the Windows console's control
// handler, on a thread of its own), read by the batch and the program. Both are lock-free.
struct TStopRequest {
    std::atomic<bool> Stop{false};
    std::atomic<int> ExitCode{0};  // 130 for SIGINT (Ctrl+C), 143 for SIGTERM; 0 while none came
};

inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;

// SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and the console closing) ask `request` to
// stop; a second one ends the process at once, with the first one's status, after `beforeExit`
// (may be null; it must be safe to call from a signal handler). A closed pipe becomes a write
// error, so that the program ends after what it wrote (main() then raises SIGPIPE itself).
void InstallStopSignals(TStopRequest& request, void (*beforeExit)());
