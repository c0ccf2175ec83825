// SPDX-License-Identifier: MIT
#include "report/TraceText.h"

#include <cstdio>

#include "report/OutcomeError.h"

namespace {

std::string_view QuestionName(TQueryKind kind) {
    switch (kind) {
        case TQueryKind::Info:
            return "info";
        case TQueryKind::Players:
            return "players";
        case TQueryKind::Rules:
            return "rules";
    }
    // Reached only by a value outside the three cases, which is then printed as info.
    return "info";
}

// The datagram's kind decides first; only Reply goes on to the type byte, so a challenge or
// fragment is named without looking at ReplyType.
std::string DatagramName(const TTraceEvent& event) {
    switch (event.Datagram) {
        case TDatagramKind::Challenge:
            return "challenge";
        case TDatagramKind::Fragment:
            return "fragment";
        case TDatagramKind::Ignored:
            return "junk";
        case TDatagramKind::Reply:
            break;
    }
    switch (event.ReplyType) {
        case 'I':
        case 'm':
            return "info";
        case 'D':
            return "players";
        case 'E':
            return "rules";
        default: {
            char name[16];
            // Type 'A' gives "reply type=0x41", 15 characters that fill the buffer exactly with
            // the terminator. The cast keeps a negative char from being sign-extended to eight hex
            // digits, which would not fit.
            std::snprintf(name, sizeof name, "reply type=0x%02X",
                          static_cast<unsigned char>(event.ReplyType));
            return name;
        }
    }
}

// Each word carries its own leading space, so a counted datagram adds nothing and its line ends
// without a trailing blank.
std::string_view VerdictName(TTraceVerdict verdict) {
    switch (verdict) {
        case TTraceVerdict::Counted:
            return "";
        case TTraceVerdict::Late:
            return " late";
        case TTraceVerdict::OtherPort:
            return " other_port";
        case TTraceVerdict::Repeat:
            return " repeat";
        case TTraceVerdict::Foreign:
            return " foreign";
    }
    return "";
}

std::string Seconds(std::chrono::nanoseconds span) {
    char text[32];
    // Six decimals keep microseconds: 1500000 ns prints as 0.001500.
    std::snprintf(text, sizeof text, "%.6f", std::chrono::duration<double>(span).count());
    return text;
}

std::string Where(const TTraceEvent& event) {
    // Port 0 stands for a port that is not known and is written as a word, so the key is present
    // either way.
    return " port=" + (event.LocalPort ? std::to_string(event.LocalPort) : std::string("unknown")) +
           " bytes=" + std::to_string(event.Size);
}

}  // namespace

std::string TraceText(const TTraceLog& log, std::string_view linePrefix) {
    std::string text;
    // Must come before front(), which is undefined on an empty container. It also means that an
    // empty log gives no dropped line.
    if (log.Events().empty()) {
        return text;
    }
    // Times are relative to this event, so the first line reads 0.000000.
    const TQueryClock::time_point origin = log.Events().front().At;
    for (const TTraceEvent& event : log.Events()) {
        text += linePrefix;
        text += Seconds(event.At - origin);
        text += ' ';
        text += QuestionName(event.Question);
        switch (event.Kind) {
            case TTraceKind::Send:
                text += " send" + Where(event);
                break;
            case TTraceKind::Resend:
                text += " resend" + Where(event);
                break;
            case TTraceKind::Datagram:
                text += ' ' + DatagramName(event) + Where(event);
                text += VerdictName(event.Verdict);
                break;
            case TTraceKind::Answered:
                text += " answered bytes=" + std::to_string(event.Size) +
                        " sends=" + std::to_string(event.Sends) +
                        " ping=" + (event.Ping ? Seconds(*event.Ping) : std::string("unknown"));
                break;
            case TTraceKind::Failed:
                text += " failed code=";
                // A failed event without a recorded reason is reported with the timeout's code.
                text += ErrorCode(ErrorOf(event.Failure.value_or(TQueryFailure::Timeout)));
                break;
        }
        text += '\n';
    }
    // The closing line has the prefix but no time or question, since it counts events for the
    // whole log.
    if (log.Dropped() > 0) {
        text += linePrefix;
        text += "dropped events=" + std::to_string(log.Dropped()) + '\n';
    }
    return text;
}
