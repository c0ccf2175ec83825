// SPDX-License-Identifier: MIT
#include "http/ServiceLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// logfmt quotes a value with a space, a quote, an equals sign or nothing in it.
void AppendLogfmtValue(std::string& out, std::string_view value) {
    // A backslash, a tab or a line's end asks for quotes too, as these are escaped only inside
    // them: a"b becomes "a\"b", while ab stays bare.
    const bool quote = value.empty() || value.find_first_of(" \"=\\\t\n") != std::string_view::npos;
    if (!quote) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\t') {
            out.append("\\t");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Appends the value as a quoted JSON string. Bytes from 0x80 up pass unchanged, so UTF-8 text
// stays as it came.
void AppendJsonString(std::string& out, std::string_view value) {
    out.push_back('"');
    for (const char c : value) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out.append(escape);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace

// UTC with milliseconds: 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
std::string LogTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Written over strftime's closing zero, since strftime has no conversion for milliseconds.
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

std::string_view LogLevelName(TLogLevel level) {
    switch (level) {
        case TLogLevel::Debug:
            return "debug";
        case TLogLevel::Info:
            return "info";
        case TLogLevel::Warn:
            return "warn";
        case TLogLevel::Error:
            // Leaves the switch for the return below, which also covers a value outside the enum.
            break;
    }
    return "error";
}

TServiceLog::TServiceLog(TLogLevel level, TLogFormat format) : level_(level), format_(format) {}

// Builds one whole line, its end included, from its arguments alone; the fields keep their order.
// In logfmt the timestamp and the keys go in raw, so they must need no quoting; in JSON they are
// escaped like the values.
std::string TServiceLog::Line(TLogFormat format, std::string_view timestamp, TLogLevel level,
                              std::string_view message, TLogFields fields) {
    std::string line;
    if (format == TLogFormat::Json) {
        line = "{\"ts\":";
        AppendJsonString(line, timestamp);
        line += ",\"level\":";
        AppendJsonString(line, LogLevelName(level));
        line += ",\"msg\":";
        AppendJsonString(line, message);
        for (const auto& [key, value] : fields) {
            line.push_back(',');
            AppendJsonString(line, key);
            line.push_back(':');
            AppendJsonString(line, value);
        }
        line += "}\n";
        return line;
    }
    line = "ts=";
    line.append(timestamp);
    line += " level=";
    line.append(LogLevelName(level));
    line += " msg=";
    AppendLogfmtValue(line, message);
    for (const auto& [key, value] : fields) {
        line.push_back(' ');
        line.append(key);
        line.push_back('=');
        AppendLogfmtValue(line, value);
    }
    line.push_back('\n');
    return line;
}

// A level below level_ is dropped before the clock is read or a line built.
void TServiceLog::Write(TLogLevel level, std::string_view message, TLogFields fields) {
    if (level < level_) {
        return;
    }
    const std::string line =
        Line(format_, LogTime(std::chrono::system_clock::now()), level, message, fields);
    // The line is built before the lock is taken, so threads wait only for the output itself;
    // holding it over write and flush keeps this log's lines from mixing.
    const std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
