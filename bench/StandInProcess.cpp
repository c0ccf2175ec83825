// SPDX-License-Identifier: MIT
// ostrevan-stand-ins COUNT: the benchmarks' stand-in servers for a benchmark in another language
// (bench/python-bench.py). Starts COUNT stand-ins on 127.0.0.1 that answer at once, prints the
// path of their list file, and serves until its standard input closes.
#include <unistd.h>
#include <cstdio>
#include <exception>
#include <string>

#include "StandInServers.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ostrevan-stand-ins COUNT\n");
        return 2;
    }
    try {
        // One free port too: the servers are bound until that many free ports are found.
        const TStandIns standIns(std::stoul(argv[1]), 0, 1);
        const std::string list = WriteList("stand-ins.txt", standIns.Ports().Answering);
        std::printf("%s\n", list.c_str());
        std::fflush(stdout);
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        std::remove(list.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrevan-stand-ins: %s\n", error.what());
        return 1;
    }
    return 0;
}
