// SPDX-License-Identifier: MIT
#include "batch/SplitHolders.h"

// Brings the batch's held bytes back within the bound, one answer a pass: each pass scans the
// holders anew, forgets those whose session is gone or holds nothing, and has the largest drop its
// oldest answer.
void TSplitHolders::Shed(const TSessionOf& sessionOf) {
    while (Over()) {
        TQuerySession* largest = nullptr;
        std::size_t most = 0;
        for (auto it = holders_.begin(); it != holders_.end();) {
            TQuerySession* session = sessionOf(*it);
            const std::size_t held = session != nullptr ? session->SplitBytesHeld() : 0;
            if (held == 0) {
                it = holders_.erase(it);
                continue;
            }
            if (held > most) {
                most = held;
                largest = session;
            }
            ++it;
        }
        // No session holds anything though the sum is still over: with nothing left to drop,
        // looping on would never end.
        if (largest == nullptr) {
            return;
        }
        largest->DropOldestSplit();
    }
}
