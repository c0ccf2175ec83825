// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "exporter/MetricsCache.h"

// The targets file read again (SIGHUP, POST /-/reload) into the metrics cache. A file that
// cannot be read, or holds a line that is no target, leaves the old targets serving.
class TTargetsReload {
public:
    // `file`: the targets file, when there is one.
    TTargetsReload(std::optional<std::string> file, TMetricsCache& cache)
        : file_(std::move(file)), cache_(cache) {}

    // The file read whole and checked, the old targets still serving: then Take() puts them in
    // effect. Failure says why not.
    struct TRead {
        std::optional<std::string> Failure;
        std::optional<std::vector<std::string>> Targets;  // none: no file
    };
    TRead Read() const;
    void Take(TRead read);

private:
    std::optional<std::string> file_;
    TMetricsCache& cache_;
};
