// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NetAddress.h"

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

// A host name's address: of `family` when the check asks for one (-4, -6), else the first IPv4
// address or the first IPv6 one. Replaceable so that tests never ask DNS.
using TFamilyLookup = std::function<std::optional<TIpAddress>(
    const std::string& name, std::optional<TAddressFamily> family)>;

// Reads the arguments (the program's name first), asks the server and words the outcome. Host
// names are looked up through `lookup`. Never throws.
TCheckResult RunCheck(const std::vector<std::string>& args, const TFamilyLookup& lookup);
