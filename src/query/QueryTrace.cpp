// SPDX-License-Identifier: MIT
#include "query/QueryTrace.h"

void TTraceLog::Add(const TTraceEvent& event) {
    const bool end = event.Kind == TTraceKind::Answered || event.Kind == TTraceKind::Failed;
    // Ordinary events stop at 248 of the 256 places, leaving the last 8 to ends alone.
    if (events_.size() < kMaxEvents - kKeptForEnds || (end && events_.size() < kMaxEvents)) {
        events_.push_back(event);
    } else {
        ++dropped_;
    }
}

void TTraceLog::NameLocalPorts(std::span<const std::uint16_t> ports) {
    for (TTraceEvent& event : events_) {
        // An event already named keeps its port when called again. The sign test must precede the
        // cast, which would turn -1 into a huge index.
        if (event.LocalPort == 0 && event.SendPort >= 0 &&
            static_cast<std::size_t>(event.SendPort) < ports.size()) {
            event.LocalPort = ports[static_cast<std::size_t>(event.SendPort)];
        }
    }
}
