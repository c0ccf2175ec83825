// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/CliOptions.h"
#include "report/ServerReport.h"

// One output form of the reports: what comes before the first server, and each server's part.
class TReportFormat {
public:
    virtual ~TReportFormat() = default;
    virtual void AppendHeader(std::string& out) { (void)out; }
    // Called once per printed server, in the order printed.
    virtual void Append(std::string& out, const TServerReport& report) = 0;
    // A server's part without what leads it after another (a sorted run words each server
    // alone, then prints them in another order), and what goes between two parts.
    virtual void AppendAlone(std::string& out, const TServerReport& report) { Append(out, report); }
    virtual std::string_view Between() const { return {}; }
};

std::unique_ptr<TReportFormat> MakeReportFormat(const TCliOptions& options);
