// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

#include "exporter/ProbeHistory.h"
#include "http/HttpReply.h"

// The exporter's pages for people: the index, which links the others and lists the recent
// probes with their logs' links, and one recent probe's log (/logs?id=N).
class TExporterPages {
public:
    explicit TExporterPages(const TProbeHistory& history) : history_(history) {}

    THttpReply Index() const;
    // `id` is the query's id parameter: 400 when it is no number, 404 when no longer kept.
    THttpReply Logs(std::optional<std::string_view> id) const;

private:
    const TProbeHistory& history_;
};
