// SPDX-License-Identifier: MIT
#include "exporter/ProbeLog.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include "report/TraceText.h"

std::string LogTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

void TProbeLog::Add(std::string_view message, TLogFields fields) {
    text_ += TServiceLog::Line(TLogFormat::Logfmt, LogTime(std::chrono::system_clock::now()),
                               TLogLevel::Info, message, fields);
}

void TProbeLog::AddTrace(const TTraceLog& trace) {
    if (trace.Events().empty()) {
        return;
    }
    // The events' steady times as the wall clock's: each line's SECONDS count from the first.
    const auto first = std::chrono::system_clock::now() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::steady_clock::now() - trace.Events().front().At);
    std::istringstream lines(TraceText(trace));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string seconds, question, event;
        words >> seconds;
        if (seconds == "dropped") {
            Add(line, {{"target", target_}});
            continue;
        }
        words >> question >> event;
        const auto at = first + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(std::stod(seconds)));
        // The rest are key=value in a fixed vocabulary, or a datagram's verdict (late, repeat).
        std::string rest;
        for (std::string word; words >> word;) {
            rest += ' ' + (word.find('=') == std::string::npos ? "verdict=" + word : word);
        }
        text_ += TServiceLog::Line(TLogFormat::Logfmt, LogTime(at), TLogLevel::Info, event,
                                   {{"target", target_}, {"question", question}});
        text_.insert(text_.size() - 1, rest);
    }
}
