// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

#include "query/UdpSocket.h"

// The main window of the Windows program, made from the dialog resource IDD_FORM1
// (resources/Unit1.rc). It holds the controls' events; what a query does and how errors read is
// the window rules' (InfoClick.h), shared with the Qt window.
class TForm1 {
public:
    explicit TForm1(HINSTANCE instance);
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;
    ~TForm1();

    // Shows the window centred on the desktop and runs it until it is closed; returns the
    // program's exit code.
    int ShowModal();

    // The form's events, each run through Dispatch.
    void btnInfoClick();
    void btnCloseClick();
    void lblURLClick();
    void lblURLMouseMove();
    void lblURLMouseLeave();

    // The form's socket component.
    TUdpSocket UdpSocket1;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // lblURL's pointer events and Memo1's keys, which the dialog's own handling does not show.
    static LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void FormCreate();
    void OnCommand(int id, int code);
    // Runs one event; what escapes it, of whatever kind, goes to the error box, and the window
    // carries on.
    template <typename THandler>
    void Dispatch(THandler handler);
    void ShowError(const std::string& message);

    HWND Control(int id) const { return ::GetDlgItem(handle_, id); }
    std::wstring ResourceString(UINT id) const;

    HINSTANCE instance_;
    HWND handle_ = nullptr;
    HFONT urlFont_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool urlHot_ = false;  // the pointer is over lblURL
};
