// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/WorkPool.h"

// Password checks on a few threads, fair between client addresses.
class TPasswordChecks {
public:
    TPasswordChecks(std::size_t threads, std::size_t perAddress);
    ~TPasswordChecks();  // runs or drops what waits, joins
    TPasswordChecks(const TPasswordChecks&) = delete;
    TPasswordChecks& operator=(const TPasswordChecks&) = delete;
    // Queues `check` for `address` (the client's IP as text); false when that address already
    // has perAddress waiting (answer 429 at once).
    bool Post(const std::string& address, std::function<void()> check);

private:
    struct TWaiting {
        std::mutex Mutex;
        std::map<std::string, std::size_t, std::less<>> ByAddress;
    };
    const std::size_t perAddress_;
    std::shared_ptr<TWaiting> waiting_ = std::make_shared<TWaiting>();
    std::unique_ptr<TWorkPool> pool_;
};
