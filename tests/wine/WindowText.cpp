// SPDX-License-Identifier: MIT
// window-text: reads what another program's windows show, for the real-window test. Texts are
// read with WM_GETTEXT (so a message box's text too, which Ctrl+C does not copy under wine) and
// printed as UTF-8, line breaks as "\n".
//
//   window-text wait TITLE SECONDS     until a visible top-level window TITLE exists (exit 0)
//   window-text gone TITLE SECONDS     until none is left (exit 0)
//   window-text text TITLE ID          the text of child ID of window TITLE (ID 0: the window)
//   window-text rect TITLE ID          its place on the screen: left top width height
//   window-text client TITLE ID        its place in TITLE's client area: left top width height
//   window-text focus TITLE 0          the ID of the control that has the keyboard focus
//   window-text dump                   every visible top-level window and its children
//   window-text settext TITLE ID TEXT  sets the text of child ID (WM_SETTEXT), as a paste would
//
// TITLE is compared exactly, case included. Exit code 1: no such window or control.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const std::wstring& text) {
    std::wstring unix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            continue;
        }
        unix.push_back(text[i]);
    }
    if (unix.empty()) {
        return {};
    }
    const int length = static_cast<int>(unix.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, unix.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, unix.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
    std::vector<wchar_t> text(length + 1);
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                          SMTO_ABORTIFHUNG, 2000, &copied);
    return std::wstring(text.data(), copied);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

void Print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

struct TSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<TSearch*>(data);
    if (::IsWindowVisible(window) && TextOf(window) == search->title) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopLevel(const std::wstring& title) {
    TSearch search{title};
    ::EnumWindows(&MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK DumpChild(HWND child, LPARAM) {
    std::string line = "\t";
    line.append(std::to_string(::GetDlgCtrlID(child))).append("\t");
    line.append(ToUtf8(ClassOf(child))).append("\t");
    line.append(ToUtf8(TextOf(child))).append("\n");
    Print(line);
    return TRUE;
}

BOOL CALLBACK DumpTopLevel(HWND window, LPARAM) {
    if (::IsWindowVisible(window)) {
        std::string line = ToUtf8(TextOf(window));
        line.append("\t").append(ToUtf8(ClassOf(window))).append("\n");
        Print(line);
        ::EnumChildWindows(window, &DumpChild, 0);
    }
    return TRUE;
}

// Polls for up to `seconds` until FindTopLevel(title) is (or is no longer) there.
bool WaitFor(const std::wstring& title, double seconds, bool present) {
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if ((FindTopLevel(title) != nullptr) == present) {
            return true;
        }
        if (::GetTickCount64() >= deadline) {
            return false;
        }
        ::Sleep(50);
    }
}

int Usage() {
    std::fputs(
        "usage: window-text wait|gone TITLE SECONDS | text|rect|client|focus TITLE ID | dump"
        " | settext TITLE ID TEXT\n",
        stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
    if (argc == 2 && std::wstring(argv[1]) == L"dump") {
        ::EnumWindows(&DumpTopLevel, 0);
        return 0;
    }
    if (argc == 5 && std::wstring(argv[1]) == L"settext") {
        const HWND window = FindTopLevel(argv[2]);
        const HWND control =
            window == nullptr
                ? nullptr
                : ::GetDlgItem(window, static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
        DWORD_PTR done = 0;
        return control != nullptr && ::SendMessageTimeoutW(control, WM_SETTEXT, 0,
                                                           reinterpret_cast<LPARAM>(argv[4]),
                                                           SMTO_ABORTIFHUNG, 2000, &done) != 0
                   ? 0
                   : 1;
    }
    if (argc != 4) {
        return Usage();
    }
    const std::wstring command = argv[1];
    const std::wstring title = argv[2];
    if (command == L"wait" || command == L"gone") {
        return WaitFor(title, std::wcstod(argv[3], nullptr), command == L"wait") ? 0 : 1;
    }
    const HWND window = FindTopLevel(title);
    if (window == nullptr) {
        return 1;
    }
    const int id = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    const HWND control = id == 0 ? window : ::GetDlgItem(window, id);
    if (control == nullptr) {
        return 1;
    }
    if (command == L"focus") {
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread) ||
            thread.hwndFocus == nullptr) {
            return 1;
        }
        Print(std::to_string(::GetDlgCtrlID(thread.hwndFocus)) + "\n");
        return 0;
    }
    if (command == L"text") {
        Print(ToUtf8(TextOf(control)));
        Print("\n");
        return 0;
    }
    RECT place{};
    ::GetWindowRect(control, &place);
    if (command == L"client") {
        if (id == 0) {
            ::GetClientRect(window, &place);
        } else {
            ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&place), 2);
        }
    } else if (command != L"rect") {
        return Usage();
    }
    std::string numbers;
    for (const LONG value :
         {place.left, place.top, place.right - place.left, place.bottom - place.top}) {
        numbers.append(std::to_string(value));
        numbers.push_back(' ');
    }
    numbers.back() = '\n';
    Print(numbers);
    return 0;
}
