// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The families every Prometheus client library gives a process: process_* read from /proc
// (CPU time, resident and virtual memory and its limit, open and allowed descriptors, the start
// time), and the
// exporter's build (ostrevan_exporter_build_info{version,revision,compiler} 1).

// Appends both, each family with its header; `openMetrics` names a counter's family without
// its _total, as that format wants.
void AppendProcessMetrics(std::string& out, bool openMetrics);
// `version`: the program's, as its --version gives it.
void AppendBuildInfo(std::string& out, std::string_view version);

// The compiler that built this program, "gcc 12.2.0" or "clang 14.0.6".
std::string CompilerText();
