#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Text between the window (UTF-16), the shared logic (UTF-8) and the socket (8-bit text in the
// machine's ANSI code page).

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// A box's text as the socket takes it; a character the code page lacks becomes "?".
std::string WideToAnsi(std::wstring_view text);

// The text of control `id` of `window`.
std::wstring ControlText(HWND window, int id);

// The running program's file name, for the application title (FormLogic's ApplicationTitle).
std::string ExecutablePath();
