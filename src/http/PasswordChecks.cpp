// SPDX-License-Identifier: MIT
#include "http/PasswordChecks.h"

#include <utility>

namespace {

constexpr std::size_t kMaxQueued = 256;

}  // namespace

TPasswordChecks::TPasswordChecks(std::size_t threads, std::size_t perAddress)
    : perAddress_(perAddress), pool_(std::make_unique<TWorkPool>(threads, kMaxQueued)) {}

TPasswordChecks::~TPasswordChecks() {
    pool_.reset();
}

bool TPasswordChecks::Post(const std::string& address, std::function<void()> check) {
    {
        const std::lock_guard lock(waiting_->Mutex);
        std::size_t& count = waiting_->ByAddress[address];
        if (count >= perAddress_) {
            return false;
        }
        ++count;
    }
    const auto release = [waiting = waiting_, address] {
        const std::lock_guard lock(waiting->Mutex);
        const auto found = waiting->ByAddress.find(address);
        if (found != waiting->ByAddress.end() && --found->second == 0) {
            waiting->ByAddress.erase(found);
        }
    };
    const bool posted = pool_->Post([release, check = std::move(check)] {
        release();
        check();
    });
    if (!posted) {
        release();
    }
    return posted;
}
