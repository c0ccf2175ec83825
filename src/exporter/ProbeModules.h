// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "games/GameTable.h"

// --config.file: named modules, as the standard probing exporter has them, that
// `/probe?module=NAME` asks with:
//
//   modules:
//     dayz:
//       game: dayz      # a short name of the game table: its query port, its rules' decoding
//       players: false
//       rules: true
//       timeout: 2s
//       retries: 1
//       port: 27016     # for a target without one; else the game's query port, else 27015
//
// Every key is optional; what a module leaves out is the command line's.

struct TProbeModule {
    const TGame* Game = nullptr;
    std::optional<bool> Players;
    std::optional<bool> Rules;
    std::optional<int> TimeoutMs;
    std::optional<int> Retries;
    std::optional<std::uint16_t> Port;

    // The port of a target that names none: the module's, else its game's query port, else
    // `fallback`.
    std::uint16_t DefaultPort(std::uint16_t fallback) const {
        return Port ? *Port : Game ? Game->QueryPort : fallback;
    }
};

struct TProbeModules {
    std::map<std::string, TProbeModule, std::less<>> Modules;
    std::string Text;  // the file as it was read, for /config

    const TProbeModule* Find(std::string_view name) const {
        const auto found = Modules.find(name);
        return found == Modules.end() ? nullptr : &found->second;
    }
};

struct TModulesRead {
    std::shared_ptr<const TProbeModules> Modules;  // none when Error says why
    std::string Error;                             // "FILE:LINE: module NAME: KEY: why", one line
};

// `yaml` is the file's text, `path` its name for the errors.
TModulesRead ParseModules(const std::string& yaml, const std::string& path);
// The file read as the web configuration is (a regular file, opened without blocking).
TModulesRead ReadModulesFile(const std::string& path);

// The modules in effect: read at start, read again on reload, where a bad file keeps the old
// ones. Safe from any thread; a probe holds the set it took while it runs.
class TModulesFile {
public:
    // `file`: --config.file, when given; `modules`: what was read of it at start.
    TModulesFile(std::optional<std::string> file, std::shared_ptr<const TProbeModules> modules)
        : file_(std::move(file)), modules_(std::move(modules)) {}

    const std::optional<std::string>& File() const { return file_; }
    // None when there is no file.
    std::shared_ptr<const TProbeModules> Current() const {
        const std::lock_guard lock(mutex_);
        return modules_;
    }

    // The file read whole and checked, the old modules still in effect: then Take() puts them
    // in effect. Nothing to take when there is no file.
    TModulesRead Read() const;
    void Take(TModulesRead read);

private:
    std::optional<std::string> file_;
    mutable std::mutex mutex_;
    std::shared_ptr<const TProbeModules> modules_;
};
