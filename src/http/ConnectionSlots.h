// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Who gives up a slot when every one is held. A newcomer from an address that holds at least two
// connections fewer than the address holding the most takes the place of one of the latter's
// that is not working on a request (idle, or its head not yet whole), the oldest first; never the
// other way round, so a crowd from a few addresses loses its slots to an honest client, and an
// honest client never loses its own to the crowd. One fewer is no reason: a crowd's addresses,
// each reconnecting at once, would otherwise take each other's slots for ever.

struct TSlotView {
    std::string_view Address;  // the client's IP as text
    bool Evictable = false;    // idle, mid-head, or its answer unread: no request in service
};

// Of `open` (oldest first), the one a newcomer from `address` evicts; none when the newcomer is
// to be turned away. An empty `address` asks for the one to shed when descriptors run out.
std::optional<std::size_t> ChooseEvicted(const std::vector<TSlotView>& open,
                                         std::string_view address);
