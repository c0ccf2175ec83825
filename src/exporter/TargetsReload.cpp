// SPDX-License-Identifier: MIT
#include "exporter/TargetsReload.h"

#include "exporter/ExporterOptions.h"

// Read checks the targets file without touching the cache, and Take moves a good result into it.
TTargetsReload::TRead TTargetsReload::Read() const {
    if (!file_) {
        return {};
    }
    TTargetsRead read = ReadTargetsFile(*file_);
    if (!read.Error.empty()) {
        return {read.Error, std::nullopt};
    }
    return {std::nullopt, std::move(read.Targets)};
}

void TTargetsReload::Take(TRead read) {
    // Without a file both are unset, and nothing changes.
    if (!read.Failure && read.Targets) {
        cache_.SetTargets(std::move(*read.Targets));
    }
}
