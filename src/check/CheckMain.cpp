// SPDX-License-Identifier: MIT
// check_ostrevan: a monitoring plugin for Nagios and Icinga (see `man check_ostrevan`).
#include <cstdio>
#include <string>
#include <vector>

#include "batch/SystemResolver.h"
#include "check/CheckPlugin.h"

int main(int argc, char** argv) {
    const TCheckResult result =
        RunCheck(std::vector<std::string>(argv, argv + argc), SystemResolver());
    std::fputs(result.Output.c_str(), stdout);
    return std::fflush(stdout) == 0 ? result.ExitCode : 3;
}
