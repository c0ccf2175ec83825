#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "UdpSocket.h"

// What the main window does, apart from its widgets: the same on every front end (the Qt window
// and the Win32 window call these from their handlers). All texts are UTF-8.

// A reply that ended before one of the report's fields.
class EListIndexError : public std::out_of_range {
public:
    explicit EListIndexError(int index);
    int Index() const { return index_; }

private:
    int index_;
};

// The query flow of "Инфо": one exchange with the typed host and port texts (8-bit text), the
// report's lines handed to `appendLine` in order; then, if the reply lacked a field, throws
// EListIndexError. A bad port text throws before anything is sent or appended.
void RunInfoQuery(TUdpSocket& socket, const std::string& hostText, const std::string& portText,
                  const std::function<void(const std::string& line)>& appendLine);

// The error box's text: the message, with "." appended when its last character's code is greater
// than that of "." (so "…value" gets one and "…(5)" does not).
std::string ErrorBoxText(std::string_view message);

// The application's title, which captions the error box: the executable's file name up to its
// first ".", every character after the first in lower case.
std::string ApplicationTitle(std::string_view executablePath);
