// SPDX-License-Identifier: MIT
#include "exporter/ProbeLog.h"

#include <sstream>

#include "report/TraceText.h"

// Builds one probe's logfmt text by appending to text_: Add stamps its line with the current time,
// while AddTrace takes TraceText's lines apart word by word and stamps each with its event's time.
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
        // Such a line starts with no number, and std::stod would throw on it, so it becomes a
        // message of this moment.
        if (seconds == "dropped") {
            Add(line, {{"target", target_}});
            continue;
        }
        words >> question >> event;
        // With first at 12:00:00, a line at 0.25 seconds is stamped 12:00:00.250.
        const auto at = first + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(std::stod(seconds)));
        // The rest are key=value in a fixed vocabulary, or a datagram's verdict (late, repeat).
        std::string rest;
        // A bare "late" becomes " verdict=late"; a word holding "=" stays as it is.
        for (std::string word; words >> word;) {
            rest += ' ' + (word.find('=') == std::string::npos ? "verdict=" + word : word);
        }
        text_ += TServiceLog::Line(TLogFormat::Logfmt, LogTime(at), TLogLevel::Info, event,
                                   {{"target", target_}, {"question", question}});
        // Put before the last character, the line's end, so that these fields stay on the event's
        // line.
        text_.insert(text_.size() - 1, rest);
    }
}
