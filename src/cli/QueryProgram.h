// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

// The whole of ostrevan-query once its arguments are UTF-8 strings: reads the options and the
// address files, asks every server, prints each report to standard output as it is ready, and
// returns the exit status. Usage errors go to standard error, before anything is sent.
int RunQueryProgram(const std::vector<std::string>& args);

// A name that could be a host name in the DNS: letters, digits, "-", "_" and ".", at most 253
// bytes, no label longer than 63 bytes. Anything else is not found without asking the resolver.
bool CouldBeHostName(const std::string& name);
