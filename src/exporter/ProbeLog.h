// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "http/ServiceLog.h"
#include "query/QueryTrace.h"

// One probe's log, as /probe?debug=true answers it and the recent probes keep it: logfmt lines
// as the service's log writes them, each with its time (RFC 3339, milliseconds) and, among its
// fields, the probe's target; the questions' trace in the words of every program's trace
// (TraceText), each line at its event's time.
class TProbeLog {
public:
    explicit TProbeLog(std::string target) : target_(std::move(target)) {}

    const std::string& Target() const { return target_; }
    // A line of this moment; its fields start with {"target", Target()}.
    void Add(std::string_view message, TLogFields fields);
    void AddTrace(const TTraceLog& trace);
    const std::string& Text() const { return text_; }

private:
    std::string target_;
    std::string text_;
};
