// SPDX-License-Identifier: MIT
#include "check/CheckGame.h"

#include <algorithm>
#include <vector>

#include "report/GameWords.h"

namespace {

// "A", "A and B", "A, B and C".
std::string Enumerated(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            text += i + 1 == words.size() ? " and " : ", ";
        }
        text += words[i];
    }
    return text;
}

// Pads and never cuts: a text longer than `width` keeps its full length.
std::string Padded(std::string_view text, std::size_t width) {
    std::string out(text);
    // The display names are ASCII, so bytes are columns.
    out.resize(std::max(width, text.size()), ' ');
    return out;
}

}  // namespace

// Goes over the games twice: first to find the widest entry of the two name columns, their heads
// included, then to write the lines with those widths.
std::string GameListText() {
    constexpr std::string_view kHeads[] = {"game", "name", "game port", "query port"};
    std::size_t shortWidth = kHeads[0].size();
    std::size_t nameWidth = kHeads[1].size();
    for (const TGame& game : Games()) {
        shortWidth = std::max(shortWidth, game.ShortName.size());
        nameWidth = std::max(nameWidth, game.DisplayName.size());
    }
    const auto line = [&](std::string_view shortName, std::string_view name,
                          const std::string& gamePort, const std::string& queryPort) {
        // Two spaces part the columns. The head "game port" is wider than any port number, so that
        // column needs no measuring, and the last one needs no padding.
        return Padded(shortName, shortWidth + 2) + Padded(name, nameWidth + 2) +
               Padded(gamePort, kHeads[2].size() + 2) + queryPort + "\n";
    };
    std::string text = line(kHeads[0], kHeads[1], std::string(kHeads[2]), std::string(kHeads[3]));
    for (const TGame& game : Games()) {
        text += line(game.ShortName, game.DisplayName, std::to_string(game.GamePort),
                     std::to_string(game.QueryPort));
    }
    return text;
}

// Empty when no game is known for the port, so a caller can tell that there is no hint to show.
std::string QueryPortHintText(std::uint16_t port, const TGame* chosen) {
    std::vector<TQueryPortHint> hints = QueryPortHints(port);
    // The chosen game narrows the hints only when it is among them. Without this test, a chosen
    // game that does not use the port, or none chosen, would erase every hint.
    if (std::ranges::any_of(hints,
                            [chosen](const TQueryPortHint& h) { return h.Game == chosen; })) {
        std::erase_if(hints, [chosen](const TQueryPortHint& h) { return h.Game != chosen; });
    }
    if (hints.empty()) {
        return {};
    }
    const std::string portText = std::to_string(port);
    if (hints.size() == 1) {
        return GamePortHintEnglish(port, hints[0]);
    }
    std::vector<std::string> names;
    std::vector<std::string> queryPorts;
    for (const TQueryPortHint& hint : hints) {
        names.emplace_back(hint.Game->DisplayName);
        queryPorts.push_back(std::to_string(hint.QueryPort) + " for " +
                             std::string(hint.Game->DisplayName));
    }
    // Games that share a query port get the number once; otherwise each is paired with its game,
    // as in "27016 for A and 27017 for B".
    const bool onePort = std::ranges::all_of(
        hints, [&](const TQueryPortHint& h) { return h.QueryPort == hints[0].QueryPort; });
    return portText + " is the game port of " + Enumerated(names) +
           "; their queries are answered on " +
           (onePort ? std::to_string(hints[0].QueryPort) : Enumerated(queryPorts));
}

// Finds the game by the application id in the answer, and null when there is no id or no match. It
// can change `info`: a shortened id that fits the chosen game is replaced by the whole one.
const TGame* AnsweringGame(TServerInfo& info, const TGame* chosen) {
    if (!info.AppId) {
        return nullptr;
    }
    // An id found in the list wins over the chosen game, even when it names another.
    if (const TGame* game = GameByAppId(*info.AppId)) {
        return game;
    }
    // Only an id that is the field itself: a game id in the extra data is the whole id.
    if (chosen == nullptr || !info.AppIdField || *info.AppId != *info.AppIdField) {
        return nullptr;
    }
    for (const TAppId& id : chosen->AppIds) {
        // The field holds only the low 16 bits of an id: 70000 arrives as 4464, and 70000 & 0xFFFF
        // is 4464 again. Other games' ids can share those bits, so only the chosen game's are
        // compared.
        if ((id.Id & 0xFFFF) == *info.AppIdField) {
            // From here on `info` carries the whole id, while AppIdField keeps what the server
            // sent.
            info.AppId = id.Id;
            return chosen;
        }
    }
    return nullptr;
}
