// SPDX-License-Identifier: MIT
#include "options/ProgramVersion.h"

// A build that did not come through CMake (a fuzzer's, an editor's index) still compiles.
#ifndef OSTREVAN_VERSION
#define OSTREVAN_VERSION "unknown"
#endif

std::string_view ProgramVersion() {
    return OSTREVAN_VERSION;
}
