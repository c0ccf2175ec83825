// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "exporter/ServerSample.h"
#include "http/HttpReply.h"

// The a2s_* families of many servers, written a piece at a time so that ten thousand servers'
// text never has to be held whole: each family's header, then its samples server by server, in
// the exposition format (prometheus/MetricsText). With `targetLabel`, each sample is labelled
// target="..." (the targets file); without, it has only its own labels (one /probe).
class TServerMetrics : public THttpStream {
public:
    TServerMetrics(std::shared_ptr<const std::vector<TServerSample>> servers, bool targetLabel);
    bool Next(std::string& out) override;

private:
    std::shared_ptr<const std::vector<TServerSample>> servers_;
    bool targetLabel_;
    std::size_t family_ = 0;
    std::size_t server_ = 0;
    bool headerDone_ = false;
};

// One server's families whole (the answer of /probe).
std::string ServerMetricsText(const TServerSample& server);
