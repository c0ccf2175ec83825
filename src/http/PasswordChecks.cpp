// SPDX-License-Identifier: MIT
#include "http/PasswordChecks.h"

#include <algorithm>
#include <system_error>

TPasswordChecks::TPasswordChecks(std::size_t threads, std::size_t perAddress)
    : maxThreads_(std::max<std::size_t>(threads, 1)), perAddress_(perAddress) {
    threads_.reserve(maxThreads_);
}

TPasswordChecks::~TPasswordChecks() {
    std::map<std::string, TQueue, std::less<>> dropped;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        dropped.swap(waiting_);
        turns_.clear();
        count_ = 0;
    }
    wake_.notify_all();
    // Outside the lock: each check destroyed answers its client. Those running finish.
    dropped.clear();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool TPasswordChecks::Post(const std::string& address, std::function<void()> check) {
    std::function<void()> dropped;  // destroyed after the lock, answering its client
    {
        const std::lock_guard lock(mutex_);
        auto queue = waiting_.find(address);
        const std::size_t mine = queue == waiting_.end() ? 0 : queue->second.size();
        if (stop_ || mine >= perAddress_) {
            return false;
        }
        if (count_ >= kMaxWaiting || (mine == 0 && waiting_.size() >= kMaxAddresses)) {
            dropped = MakeRoom(address);
            if (!dropped) {
                return false;
            }
        }
        if (mine == 0) {
            queue = waiting_.emplace(address, TQueue{}).first;
            turns_.push_back(address);
        }
        queue->second.push_back(std::move(check));
        ++count_;
        if (count_ > idle_ && threads_.size() < maxThreads_) {
            StartThread();
        }
        if (threads_.empty()) {
            // No thread to be had: nothing would ever run it.
            check = std::move(queue->second.back());
            queue->second.pop_back();
            --count_;
            if (queue->second.empty()) {
                waiting_.erase(queue);
                turns_.pop_back();
            }
            return false;
        }
    }
    wake_.notify_one();
    return true;
}

std::function<void()> TPasswordChecks::MakeRoom(const std::string& address) {
    auto most = waiting_.end();
    for (auto queue = waiting_.begin(); queue != waiting_.end(); ++queue) {
        if (most == waiting_.end() || queue->second.size() > most->second.size()) {
            most = queue;
        }
    }
    const auto mine = waiting_.find(address);
    const std::size_t have = mine == waiting_.end() ? 0 : mine->second.size();
    if (most == waiting_.end() || most->second.size() <= have) {
        return nullptr;  // the address asking is the crowd itself
    }
    std::function<void()> taken = std::move(most->second.back());
    most->second.pop_back();
    --count_;
    if (most->second.empty()) {
        turns_.erase(std::find(turns_.begin(), turns_.end(), most->first));
        waiting_.erase(most);
    }
    return taken;
}

void TPasswordChecks::StartThread() {
    try {
        threads_.emplace_back([this] { Run(); });
        ++idle_;  // idle from now, so that the next check does not start another
    } catch (const std::system_error&) {
        // No thread to be had now: those that run take the check.
    }
}

void TPasswordChecks::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !turns_.empty(); });
        if (stop_) {
            return;  // what waits, the destructor drops
        }
        // The address whose turn it is gives its oldest check, and goes to the back of the
        // line if it has more.
        std::string address = std::move(turns_.front());
        turns_.pop_front();
        const auto queue = waiting_.find(address);
        std::function<void()> check = std::move(queue->second.front());
        queue->second.pop_front();
        --count_;
        if (queue->second.empty()) {
            waiting_.erase(queue);
        } else {
            turns_.push_back(std::move(address));
        }
        --idle_;
        lock.unlock();
        try {
            check();
        } catch (...) {
            // A check answers its own client, also when it fails; the thread goes on.
        }
        check = nullptr;  // what it held goes before the thread counts as idle
        lock.lock();
        ++idle_;
    }
}
