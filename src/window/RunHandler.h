// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// What every window's Dispatch does with its handlers: the catch-all, and the error box's text
// and caption. The same on every front end.

// The message of an error that is no std::exception.
inline constexpr std::string_view kUnknownErrorMessage = "Unknown error";

// Runs one event handler of a window. What escapes it, of whatever kind, comes back as the message
// for the error box; nothing when the handler ended normally. Every window's Dispatch is this.
template <class THandler>
std::optional<std::string> RunHandler(THandler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string(kUnknownErrorMessage);
    }
    return std::nullopt;
}

// The error box's text: the message, with "." appended when its last character's code is greater
// than that of "." (so "…value" gets one and "…(5)" does not).
std::string ErrorBoxText(std::string_view message);

// The application's title, which captions the error box: the executable's file name up to its
// first ".", every character after the first in lower case.
std::string ApplicationTitle(std::string_view executablePath);
