// SPDX-License-Identifier: MIT
#include "cli/StopSignals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// Turns stop signals into a request that the run reads when it can. A handler receives no pointer
// of ours, so the request and the exit hook are kept in these globals, which InstallStopSignals()
// fills before it registers the handler. Both platforms' handlers only choose an exit code and
// pass it to Stop().
TStopRequest* gRequest = nullptr;
void (*gBeforeExit)() = nullptr;

// The first stop asks; a second one does not wait for the output.
void Stop(int exitCode) {
    // The exchange succeeds only while the code is still 0, so one signal wins: SIGTERM after
    // SIGINT finds 130 there and exits with 130, not 143.
    int none = 0;
    if (!gRequest->ExitCode.compare_exchange_strong(none, exitCode)) {
        if (gBeforeExit) {
            gBeforeExit();
        }
#ifdef _WIN32
        ::ExitProcess(static_cast<UINT>(gRequest->ExitCode.load()));
#else
        ::_exit(gRequest->ExitCode.load());
#endif
    }
    // Set after the code, so that whoever sees the flag raised by a signal finds its exit code
    // too.
    gRequest->Stop.store(true);
}

#ifdef _WIN32

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            Stop(kExitInterrupted);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            Stop(kExitTerminated);
            return TRUE;
        default:
            return FALSE;
    }
}

#else

void OnSignal(int signal) {
    Stop(signal == SIGINT ? kExitInterrupted : kExitTerminated);
}

#endif

}  // namespace

void InstallStopSignals(TStopRequest& request, void (*beforeExit)()) {
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                  "set from a signal handler");
    gRequest = &request;
    gBeforeExit = beforeExit;
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    // The zeroed flags leave out SA_RESTART, so a signal can break a blocking call with EINTR;
    // TDescriptorOutput::Write() retries then.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
#endif
}
