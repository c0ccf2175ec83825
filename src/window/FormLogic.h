// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ServerInfo.h"
#include "UdpSocket.h"

// What the main window does, apart from its widgets: the same on every front end (the Qt window
// and the Win32 window call these from their handlers and keep only their toolkit calls).
// Texts are UTF-8 unless they are called 8-bit (the socket's text, in the machine's code page).

// A reply that ended before one of the report's fields.
class EListIndexError : public std::out_of_range {
public:
    explicit EListIndexError(int index);
    int Index() const { return index_; }

private:
    int index_;
};

// The memo's lines of one query and, when the reply ended before one of its fields, the index of
// that field's line (0..4 the five text lines, 5 the two player counts).
struct TReport {
    std::vector<std::string> Lines;
    std::optional<int> MissingLine;
};

inline constexpr std::string_view kUnavailableNotice = "Сервер недоступен!!!";

// The report's seven lines, each a label and its value.
inline constexpr std::array<std::string_view, 7> kReportLabels = {
    "IP адрес сервера: ",
    "Название сервера: ",
    "Текущая карта: ",
    "Директория игры: ",
    "Описание: ",
    "Кол-во игроков на сервере: ",
    "Максимальное кол-во игроков: ",
};

// The report of an answered query. An 'I' reply carries no address, so its first line shows
// `queriedAddress` ("a.b.c.d:port", the address the socket is connected to).
TReport ReportLines(const TServerInfo& info, std::string_view queriedAddress);

// One information query of `hostText`:`portText` (8-bit text) over the window's socket and its
// report: the unavailable notice alone when no answer came (why is not shown). A bad port text
// throws before anything is sent.
TReport InfoReport(TUdpSocket& socket, const std::string& hostText, const std::string& portText);

// The text of a box, in the two forms the flow needs: 8-bit for the socket, and UTF-8, converted
// by the window from the code page it read the box in, for an error message that quotes it.
struct TBoxText {
    std::string EightBit;
    std::string Shown;
};

// What the flow of "Инфо" asks of a window: its toolkit calls, nothing more.
class TFormControls {
public:
    virtual ~TFormControls() = default;
    virtual TBoxText AddressText() const = 0;  // edtIp
    virtual TBoxText PortText() const = 0;     // edtPort
    virtual void SetPortText(const std::string& text) = 0;
    virtual void ClearMemo() = 0;
    virtual void AppendMemoLine(const std::string& line) = 0;
    // The busy pointer on or off.
    virtual void SetBusy(bool busy) = 0;
};

// btnInfoClick on any window: the busy pointer for the whole flow, whichever way it ends (so it is
// gone before an error box shows); the memo cleared; blanks around the address text dropped, and
// an "address:port" text (or "[v6]:port") queries that port in place of the port box's, which is
// then set to show it; the report's lines appended in order, and then, if the reply lacked a
// field, EListIndexError thrown. A bad port text throws before anything is sent or appended, and
// is quoted in the message as the window showed it.
void RunInfoClick(TUdpSocket& socket, TFormControls& form);

// The settings of UdpSocket1 in the form's resource, as texts: "true" or "false"; "bmBlocking" or
// "bmNonBlocking"; the default host and port (8-bit).
struct TSocketSettings {
    std::string Active;
    std::string BlockMode;
    std::string RemoteHost;
    std::string RemotePort;
};

// Sets the socket up from the form's settings once the form is loaded (it opens when Active is
// "true"); a bad port text throws as Open() does.
void ApplySocketSettings(TUdpSocket& socket, const TSocketSettings& settings);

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
