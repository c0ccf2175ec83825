// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// `promtool check metrics` on `text`: its output, empty when it found nothing.
inline std::string TestPromtool(const std::string& text) {
    // The process id and the text's hash keep parallel test processes, and different texts, on
    // separate files.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("ostrevan-promtool-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::hash<std::string>{}(text)));
    // The unnamed stream closes at the semicolon, so the bytes are on file before the shell opens
    // it.
    std::ofstream(path, std::ios::binary) << text;
    // popen's pipe carries only standard output, so complaints on standard error are folded in.
    const std::string command = "promtool check metrics < '" + path.string() + "' 2>&1";
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, got);
        }
        const int status = ::pclose(pipe);
        // A silent failure would otherwise return empty and pass; the number is the raw wait
        // status, so exit code 1 shows as 256.
        if (status != 0 && output.empty()) {
            output = "promtool failed with status " + std::to_string(status);
        }
    } else {
        output = "cannot run promtool";
    }
    std::filesystem::remove(path);
    return output;
}
