// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

#include "QueryBatch.h"

// The stable code of why a server's information question gave no usable answer, or none when it
// did: the command line's codes (InfoError and ErrorCode of the report's room), "truncated" for
// a reply cut off inside its fields among them. The exporter's a2s_error and the monitoring
// plugin's status both read it.
std::optional<std::string_view> InformationError(const TBatchOutcome& outcome);
