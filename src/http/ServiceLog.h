// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// A service's log on standard error, as the ecosystem's exporters write theirs: one line an
// event, logfmt (`ts=2026-01-02T03:04:05.678Z level=info msg="..." key=value`) or one JSON object
// a line, and only the events at --log.level or above. Safe to use from every thread.

enum class TLogLevel { Debug, Info, Warn, Error };
enum class TLogFormat { Logfmt, Json };

using TLogFields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

class TServiceLog {
public:
    TServiceLog(TLogLevel level = TLogLevel::Info, TLogFormat format = TLogFormat::Logfmt);

    void Write(TLogLevel level, std::string_view message, TLogFields fields = {});
    // Whether events at `level` are written: a caller may skip making what would not be.
    bool Logs(TLogLevel level) const { return level >= level_; }
    void Debug(std::string_view message, TLogFields fields = {}) {
        Write(TLogLevel::Debug, message, fields);
    }
    void Info(std::string_view message, TLogFields fields = {}) {
        Write(TLogLevel::Info, message, fields);
    }
    void Warn(std::string_view message, TLogFields fields = {}) {
        Write(TLogLevel::Warn, message, fields);
    }
    void Error(std::string_view message, TLogFields fields = {}) {
        Write(TLogLevel::Error, message, fields);
    }

    // One line as Write() puts it, without the time (for tests).
    static std::string Line(TLogFormat format, std::string_view timestamp, TLogLevel level,
                            std::string_view message, TLogFields fields);

private:
    TLogLevel level_;
    TLogFormat format_;
    std::mutex mutex_;
};

// "debug", "info", "warn", "error".
std::string_view LogLevelName(TLogLevel level);

// A time as the log writes it: 2026-01-02T03:04:05.678Z (RFC 3339, UTC, milliseconds).
std::string LogTime(std::chrono::system_clock::time_point at);
