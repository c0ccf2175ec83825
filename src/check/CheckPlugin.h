// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "address/NameResolver.h"
#include "options/OptionTable.h"
#include "report/OutcomeError.h"

// check_ostrevan: one server's state as a monitoring plugin reports it, by the Monitoring
// Plugins' guidelines: one status line with its performance data, and the exit status.

inline constexpr int kCheckOk = 0;
inline constexpr int kCheckWarning = 1;
inline constexpr int kCheckCritical = 2;
inline constexpr int kCheckUnknown = 3;

struct TCheckResult {
    int ExitCode = kCheckUnknown;
    std::string Output;  // the status line (or the help), ending in "\n"
};

// Every option of the plugin, as its help lists them.
std::span<const TOptionSpec> CheckOptionTable();

// Reads the arguments (the program's name first), asks the server and words the outcome. Host
// names are looked up through `resolver`. Never throws.
TCheckResult RunCheck(const std::vector<std::string>& args, const TNameResolver& resolver);

// The status line of a check whose server's outcome is `error`: CRITICAL where the server was
// asked and did not answer as it should, UNKNOWN where the plugin could not check it (the host
// text, its look-up, a stop). `host` as -H gave it, its port, and -t's time, which a time-out
// names; `hint`, where not empty, follows a time-out's or a refusal's reason (where such a
// server may answer instead: QueryPortHintText).
TCheckResult FailureResult(TOutcomeError error, const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds timeout, const std::string& hint = {});
