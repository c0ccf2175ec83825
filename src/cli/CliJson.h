// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "cli/CliOptions.h"
#include "report/ServerReport.h"

// The command line's JSON Lines form: one object per server, its keys those of the field table
// (the manual page lists them), then the lists. Absent fields are left out; text is valid UTF-8.
class TJsonWriter {
public:
    explicit TJsonWriter(const TCliOptions& options);
    ~TJsonWriter();
    TJsonWriter(const TJsonWriter&) = delete;
    TJsonWriter& operator=(const TJsonWriter&) = delete;

    // The server's object on one line, ending in "\n", added to the end of `out`.
    void Append(std::string& out, const TServerReport& report);

private:
    struct TState;
    const TCliOptions& options_;
    std::unique_ptr<TState> state_;
};
