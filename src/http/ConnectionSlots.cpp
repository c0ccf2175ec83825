// SPDX-License-Identifier: MIT
#include "http/ConnectionSlots.h"

#include <map>

std::optional<std::size_t> ChooseEvicted(const std::vector<TSlotView>& open,
                                         std::string_view address) {
    std::map<std::string_view, std::size_t> held;
    for (const TSlotView& slot : open) {
        ++held[slot.Address];
    }
    std::size_t most = 0;
    for (const auto& [holder, count] : held) {
        most = std::max(most, count);
    }
    const auto newcomer = held.find(address);
    const std::size_t own = newcomer == held.end() ? 0 : newcomer->second;
    // Taking the slot must leave the newcomer's address holding fewer than the victim's held:
    // one fewer is no reason, or a crowd's addresses would take each other's slots for ever.
    if (!address.empty() && own + 1 >= most) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i].Evictable && held[open[i].Address] == most) {
            return i;
        }
    }
    return std::nullopt;
}
