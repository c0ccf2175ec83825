// SPDX-License-Identifier: MIT
#include "batch/AskingSlots.h"

#include <type_traits>

// Takes the slot freed last and adds one only when none is free; slots are named by number, which
// stays good when the vector grows.
std::uint32_t TAskingSlots::Take(bool trace) {
    std::uint32_t slot = 0;
    if (free_.empty()) {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    } else {
        slot = free_.back();
        free_.pop_back();
    }
    std::unique_ptr<TBatchAsking>& asking = slots_[slot];
    if (!asking) {
        asking = std::make_unique<TBatchAsking>();
    }
    if (trace) {
        asking->Outcome.Trace.emplace();
    }
    return slot;
}

// Give destroys and rebuilds in place: a constructor that threw between would leave the unique_ptr
// a dead object to destroy again.
static_assert(std::is_nothrow_default_constructible_v<TBatchAsking>);
void TAskingSlots::Give(std::uint32_t slot) {
    TBatchAsking* const asking = slots_[slot].get();
    std::destroy_at(asking);
    std::construct_at(asking);
    free_.push_back(slot);
}
