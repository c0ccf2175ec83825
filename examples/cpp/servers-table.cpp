// SPDX-License-Identifier: MIT
// servers-table: asks the game servers named on its command line, all at once, and prints a
// table of what each answered, as a program embedding libostrevan would.
//
//   servers-table [-t MS] HOST[:PORT]...
#include <ostrevan/ostrevan.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

// A text member, or "-" where the server sent none.
std::string Text(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

// `text` (UTF-8) padded with blanks to `width` characters, so that a Cyrillic name takes as
// many columns as a Latin one (printf's widths count bytes).
std::string Column(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (const char byte : text) {
        characters += (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U;
    }
    return characters >= width ? text : text + std::string(width - characters, ' ');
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
            const std::string name = Column(info ? Text(info->name) : "-", 30);
            const std::string map = Column(info ? Text(info->map) : "-", 12);
            std::printf("%-22s %s %s %7s %9s  %s\n",
                        report.address.empty() ? report.target.c_str() : report.address.c_str(),
                        name.c_str(), map.c_str(), players.c_str(), ping, report.error.c_str());
            allAnswered = allAnswered && report.error.empty();
        }
        std::printf("libostrevan %s\n", ostrevan::version());
        return allAnswered ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "servers-table: %s\n", error.what());
        return 3;
    }
}
