// SPDX-License-Identifier: MIT
// Fuzzes the reader of the plugin's threshold ranges ([@][START:][END]): a range it accepts has
// its ends in order, alerts on them as its "@" says, and the perfdata's writing of it (the
// milliseconds as seconds, as the plugin writes it) reads back as a range of the same shape.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzText.h"
#include "check/CheckRange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<TCheckRange> range = ParseCheckRange(FuzzText(data, size));
    if (!range) {
        return 0;
    }
    if (!range->StartInfinite && !range->EndInfinite) {
        Require(range->Start <= range->End);
    }
    if (!range->StartInfinite) {
        Require(range->Alerts(range->Start) == range->Inside);
    }
    if (!range->EndInfinite) {
        Require(range->Alerts(range->End) == range->Inside);
    }
    const std::optional<TCheckRange> written = ParseCheckRange(range->Scaled(0.001));
    Require(written && written->Inside == range->Inside &&
            written->StartInfinite == range->StartInfinite &&
            written->EndInfinite == range->EndInfinite);
    return 0;
}
