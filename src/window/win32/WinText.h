// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "text/WideText.h"

// Text between the window (UTF-16), the shared logic (UTF-8; Utf8ToWide and WideToUtf8 of
// WideText.h) and the socket (8-bit text in the machine's ANSI code page).

// A box's text as the socket takes it; a character the code page lacks becomes "?".
std::string WideToAnsi(std::wstring_view text);

// The text of control `id` of `window`.
std::wstring ControlText(HWND window, int id);

// The running program's file name, for the application title (RunHandler.h's ApplicationTitle).
std::string ExecutablePath();
