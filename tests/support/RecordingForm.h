// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "window/InfoClick.h"

// A window made of plain strings for the flow of "Инфо" (RunInfoClick), which notes every call:
// the window rules' tests, the soak and the floods drive the flow a user's click runs.
class TRecordingForm : public TFormControls {
public:
    TBoxText Address;
    TBoxText Port;
    std::vector<std::string> Memo{"an earlier report"};
    std::vector<std::string> Calls;  // "clear", "port", "line", "busy", "idle", in order

    TBoxText AddressText() const override { return Address; }
    TBoxText PortText() const override { return Port; }
    void SetPortText(const std::string& text) override {
        Calls.emplace_back("port");
        Port = {text, text};
    }
    void ClearMemo() override {
        Calls.emplace_back("clear");
        Memo.clear();
    }
    void AppendMemoLine(const std::string& line) override {
        Calls.emplace_back("line");
        Memo.push_back(line);
    }
    void SetBusy(bool busy) override { Calls.emplace_back(busy ? "busy" : "idle"); }
};

// A box's text that reads the same in every code page.
inline TBoxText Ascii(const std::string& text) {
    return {text, text};
}
