// SPDX-License-Identifier: MIT
#include "batch/OutcomeDelivery.h"

void TOutcomeDelivery::Deliver() {
    if (finished_.empty()) {
        return;
    }
    for (auto& [index, outcome] : finished_) {
        ++delivered_;
        done_(index, outcome);
    }
    finished_.clear();
    if (roundDone_) {
        roundDone_();
    }
}
