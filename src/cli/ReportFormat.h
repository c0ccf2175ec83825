// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "cli/CliOptions.h"
#include "report/ServerReport.h"

// One output form of the reports: what comes before the first server, and each server's part.
class TReportFormat {
public:
    virtual ~TReportFormat() = default;
    virtual void AppendHeader(std::string& out) { (void)out; }
    // Called once per printed server, in the order printed.
    virtual void Append(std::string& out, const TServerReport& report) = 0;
};

std::unique_ptr<TReportFormat> MakeReportFormat(const TCliOptions& options);
