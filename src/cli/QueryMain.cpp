// SPDX-License-Identifier: MIT
// ostrevan-query: start-up only. The arguments become UTF-8 strings (on Windows from the wide
// command line, and the console is told that the output is UTF-8 until the program ends), the
// stop signals are caught, then RunQueryProgram.

#ifdef _WIN32
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ProgramOutput.h"
#include "cli/QueryProgram.h"
#include "cli/StopSignals.h"
#ifdef _WIN32
#include "text/WideText.h"
#endif

namespace {

TStopRequest gStop;

}  // namespace

#ifdef _WIN32

namespace {

UINT gConsoleCodePage = 0;

// The console is the user's: it gets its own code page back, however the program ends.
void RestoreConsoleCodePage() {
    if (gConsoleCodePage != 0) {
        ::SetConsoleOutputCP(gConsoleCodePage);
    }
}

}  // namespace

int main() {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) {
            args.push_back(WideToUtf8(wide[i]));
        }
        ::LocalFree(wide);
    }
    // The reports are UTF-8 bytes, written as they are, to a console and to a pipe alike; the
    // address files are read as bytes too.
    gConsoleCodePage = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    InstallStopSignals(gStop, RestoreConsoleCodePage);

    TDescriptorOutput out(_fileno(stdout));
    TDescriptorOutput err(_fileno(stderr));
    WSADATA winsock{};
    if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        err.Write("ostrevan-query: сетевая подсистема Windows не запустилась (WSAStartup)\n");
        RestoreConsoleCodePage();
        return 3;
    }
    TProgramIo io{out, err};
    io.Stop = &gStop;
    const int status = RunQueryProgram(args, io);
    ::WSACleanup();
    RestoreConsoleCodePage();
    return status;
}

#else

namespace {

// A standard stream that the caller closed is held by /dev/null, so that no socket or file the
// program opens takes its number; whether it was closed is returned.
bool HoldIfClosed(int descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1) {
        return false;
    }
    const int held = ::open("/dev/null", O_RDWR);
    if (held >= 0 && held != descriptor) {
        ::dup2(held, descriptor);
        ::close(held);
    }
    return true;
}

// The pipe's signal was ignored so that a write could fail where the program could see it; now it
// ends the program as it ends every other tool in a pipe, whatever the caller left set.
void EndByBrokenPipe() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGPIPE, &fallback, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
}

}  // namespace

int main(int argc, char** argv) {
    HoldIfClosed(STDIN_FILENO);
    const bool outClosed = HoldIfClosed(STDOUT_FILENO);
    HoldIfClosed(STDERR_FILENO);
    InstallStopSignals(gStop, nullptr);
    // A closed standard output fails every write as a closed descriptor does.
    TDescriptorOutput out(outClosed ? -1 : STDOUT_FILENO);
    TDescriptorOutput err(STDERR_FILENO);
    TProgramIo io{out, err};
    io.Stop = &gStop;
    const int status = RunQueryProgram(std::vector<std::string>(argv, argv + argc), io);
    if (status == kExitBrokenPipe) {
        EndByBrokenPipe();
    }
    return status;
}

#endif
