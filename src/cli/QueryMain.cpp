// SPDX-License-Identifier: MIT
// ostrevan-query: start-up only. The arguments become UTF-8 strings (on Windows from the wide
// command line, and the console is told that the output is UTF-8), then RunQueryProgram.

#ifdef _WIN32
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "QueryProgram.h"
#ifdef _WIN32
#include "WideText.h"
#endif

#ifdef _WIN32

namespace {

// The exit status when the socket layer does not start.
constexpr int kStartupFailedExitCode = 1;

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
    ::SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);

    WSADATA winsock{};
    if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        std::fputs("ostrevan-query: cannot start the Windows socket layer (WSAStartup)\n", stderr);
        return kStartupFailedExitCode;
    }
    const int status = RunQueryProgram(args);
    ::WSACleanup();
    return status;
}

#else

int main(int argc, char** argv) {
    return RunQueryProgram(std::vector<std::string>(argv, argv + argc));
}

#endif
