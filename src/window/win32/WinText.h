#pragma once

#include <string>
#include <string_view>

// Text between the window (UTF-16), the shared logic (UTF-8) and the socket (8-bit text in the
// machine's ANSI code page).

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// A box's text as the socket takes it; a character the code page lacks becomes "?".
std::string WideToAnsi(std::wstring_view text);

// An error's message for the error box. Messages are UTF-8, but one that quotes what the user typed
// carries those bytes in the ANSI code page; such a message is read in that code page.
std::wstring MessageToWide(std::string_view message);

// The running program's file name, for the application title (FormLogic's ApplicationTitle).
std::string ExecutablePath();
