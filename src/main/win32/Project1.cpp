// SPDX-License-Identifier: MIT
// Start-up of the Windows program: the socket layer (WinSock 1.1), COM for the shell, the window;
// then, once the window has closed, the clean-up in reverse order.

#include <winsock2.h>

#include <commctrl.h>
#include <objbase.h>
#include <windows.h>

#include <string>

#include "window/RunHandler.h"
#include "window/win32/Unit1.h"
#include "window/win32/WinText.h"

namespace {

// The exit code of a program that could not start.
constexpr int kStartupFailedExitCode = 217;

void ShowStartupError(int code) {
    const std::wstring text =
        L"Не удалось запустить сетевую подсистему Windows (WSAStartup, ошибка " +
        std::to_wstring(code) + L").";
    const std::wstring caption = Utf8ToWide(ApplicationTitle(ExecutablePath()));
    ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WSADATA winsock{};
    const int failure = ::WSAStartup(MAKEWORD(1, 1), &winsock);
    if (failure != 0) {
        ShowStartupError(failure);
        return kStartupFailedExitCode;
    }

    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The shell may hand the link to an extension that needs COM on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    int exitCode = 0;
    {
        TForm1 Form1(instance);
        exitCode = Form1.ShowModal();
    }  // the window and its socket are gone before the socket layer stops

    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    ::WSACleanup();
    return exitCode;
}
