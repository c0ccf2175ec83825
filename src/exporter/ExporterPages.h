// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exporter/ProbeHistory.h"
#include "exporter/ProbeModules.h"
#include "http/HttpReply.h"

// The exporter's pages for people: the index, which links the others and lists the recent
// probes with their logs' links, one recent probe's log (/logs?id=N), and the modules in
// effect (/config). Every link starts with `linkPrefix` ("/ostrevan", or "" for the root): the
// path the exporter is reached at, which a proxy in front of it may add.
class TExporterPages {
public:
    TExporterPages(const TProbeHistory& history, std::string linkPrefix)
        : history_(history), linkPrefix_(std::move(linkPrefix)) {}

    THttpReply Index() const;
    // `id` is the query's id parameter: 400 when it is no number, 404 when no longer kept.
    THttpReply Logs(std::optional<std::string_view> id) const;
    // The module file as it was loaded (none: no --config.file), as YAML.
    static THttpReply Config(const std::shared_ptr<const TProbeModules>& modules);

private:
    const TProbeHistory& history_;
    const std::string linkPrefix_;
};
