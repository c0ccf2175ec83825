// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/AddressList.h"
#include "cli/ProgramOutput.h"
#include "cli/StopSignals.h"

// Where ostrevan-query reads and writes: the process's own streams in the program, strings in
// its tests.
struct TProgramIo {
    TOutput& Out;
    TOutput& Err;
    std::function<TFileRead()> ReadInput = ReadStandardInput;  // for "-f -"
    TStopRequest* Stop = nullptr;  // set by a stop signal, and by a failed output
};

// The whole of ostrevan-query once its arguments are UTF-8 strings: reads the options and the
// address files, asks every server, prints each report as it is ready, and returns the exit
// status. Usage errors go to the error stream, before anything is sent.
int RunQueryProgram(const std::vector<std::string>& args, TProgramIo& io);
