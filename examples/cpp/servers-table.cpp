// SPDX-License-Identifier: MIT
// servers-table: asks the game servers named on its command line, all at once, and prints a
// table of what each answered, as a program embedding libostrevan would.
//
//   servers-table [-t MS] HOST[:PORT]...
#include <ostrevan/ostrevan.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

// A text member, or "-" where the server sent none.
const char* Text(const std::optional<std::string>& text) {
    return text ? text->c_str() : "-";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> targets(argv + 1, argv + argc);
    ostrevan::Options options;
    if (targets.size() >= 2 && targets[0] == "-t") {
        options.timeout = std::chrono::milliseconds(std::stol(targets[1]));
        targets.erase(targets.begin(), targets.begin() + 2);
    }
    if (targets.empty()) {
        std::fprintf(stderr, "usage: servers-table [-t MS] HOST[:PORT]...\n");
        return 2;
    }
    try {
        const std::vector<ostrevan::Report> reports = ostrevan::query(targets, options);
        std::printf("%-22s %-30s %-12s %7s %9s  %s\n", "address", "name", "map", "players",
                    "ping_ms", "error");
        bool allAnswered = true;
        for (const ostrevan::Report& report : reports) {
            const ostrevan::Info* info = report.info ? &*report.info : nullptr;
            std::string players = "-";
            if (info && info->players && info->max_players) {
                players = std::to_string(*info->players) + "/" + std::to_string(*info->max_players);
            }
            char ping[32] = "-";
            if (report.ping_ms) {
                std::snprintf(ping, sizeof ping, "%.2f", *report.ping_ms);
            }
            std::printf("%-22s %-30s %-12s %7s %9s  %s\n",
                        report.address.empty() ? report.target.c_str() : report.address.c_str(),
                        info ? Text(info->name) : "-", info ? Text(info->map) : "-",
                        players.c_str(), ping, report.error.c_str());
            allAnswered = allAnswered && report.error.empty();
        }
        std::printf("libostrevan %s\n", ostrevan::version());
        return allAnswered ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "servers-table: %s\n", error.what());
        return 3;
    }
}
