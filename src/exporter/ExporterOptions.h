// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exporter/ExporterConfig.h"
#include "options/OptionTable.h"

// The command line of ostrevan-exporter.
struct TExporterParse {
    std::optional<TExporterConfig> Config;  // set: serve
    std::optional<std::string> TargetsFile;
    bool ConfigCheck = false;  // --config.check: read the files, say whether they are good
    std::string Text;          // the help or version text, or the error message
    int ExitCode = 0;          // when there is nothing to serve
};

inline constexpr int kExporterUsageError = 2;

// Every option of the exporter, as its help lists them.
std::span<const TOptionSpec> ExporterOptionTable();

// Reads the arguments (the program's name first). Never throws.
TExporterParse ParseExporterOptions(const std::vector<std::string>& args);

// The targets file's servers: one HOST[:PORT] a line; blank lines, lines that start with "#" and
// anything after " #" are skipped; each server once however its lines write it (127.0.0.1,
// 127.1 and [::ffff:127.0.0.1] are one), by its first line. A line that is no target is an error
// that names its line.
struct TTargetsRead {
    std::vector<std::string> Targets;
    std::string Error;  // empty when read
};
TTargetsRead ReadTargets(const std::string& bytes, const std::string& path);
TTargetsRead ReadTargetsFile(const std::string& path);
