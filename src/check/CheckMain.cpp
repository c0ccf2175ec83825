// SPDX-License-Identifier: MIT
// check_ostrevan: a monitoring plugin for Nagios and Icinga (see `man check_ostrevan`).
#include <cstdio>
#include <string>
#include <vector>

#include "CheckPlugin.h"
#include "SocketApi.h"

int main(int argc, char** argv) {
    const TCheckResult result =
        RunCheck(std::vector<std::string>(argv, argv + argc),
                 [](const std::string& name, std::optional<TAddressFamily> family) {
                     return family ? SocketApi::LookupHostNameOf(name, *family)
                                   : SocketApi::LookupHostName(name);
                 });
    std::fputs(result.Output.c_str(), stdout);
    return std::fflush(stdout) == 0 ? result.ExitCode : 3;
}
