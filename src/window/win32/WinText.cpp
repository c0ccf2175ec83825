// SPDX-License-Identifier: MIT
#include "window/win32/WinText.h"

#include <windows.h>

#include <vector>

#include "text/WideText.h"

// Converts text between Windows and the program's strings, sizing each buffer to hold what the
// system returns.
std::string WideToAnsi(std::wstring_view text) {
    return WideToMultiByte(CP_ACP, text);
}

std::wstring ControlText(HWND window, int id) {
    const HWND control = ::GetDlgItem(window, id);
    const int length = ::GetWindowTextLengthW(control);
    // GetWindowTextW counts the terminating null in its limit, hence the extra place; the resize
    // below drops it.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

std::string ExecutablePath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            return WideToUtf8(std::wstring_view(path.data(), length));
        }
        // A result that fills the buffer was cut short, so try again with double: 260, 520, 1040.
        path.resize(path.size() * 2);
    }
}
