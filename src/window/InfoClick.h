// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

#include "query/UdpSocket.h"
#include "report/ReportLines.h"

// The flow of "Инфо" apart from the widgets, the same on every front end: the Qt window and the
// Win32 window call it from their handlers through TFormControls and keep only their toolkit
// calls. Texts are UTF-8 unless they are called 8-bit (the socket's text, in the machine's code
// page).

// A reply that ended before one of the report's fields.
class EListIndexError : public std::out_of_range {
public:
    explicit EListIndexError(int index);
    int Index() const { return index_; }

private:
    int index_;
};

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
