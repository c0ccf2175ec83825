// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// The version every program reports (--version, the exporter's build_info): the project's, as
// CMake was told it, compiled into one file, so that a new version rebuilds that file alone.
std::string_view ProgramVersion();
