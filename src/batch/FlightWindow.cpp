// SPDX-License-Identifier: MIT
#include "batch/FlightWindow.h"

#include <algorithm>

TFlightWindow::TFlightWindow(int granted)
    : window_(std::clamp(static_cast<std::size_t>(std::max(granted, 0)) /
                             static_cast<std::size_t>(kBytesPerQueuedReply),
                         kMinWindow, kMaxWindow)) {}
