// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Password checks on a few threads, fair between client addresses.
//
// bcrypt is slow on purpose (some 50 ms a check at cost 10), so a client sending wrong
// passwords as fast as it can would fill one queue and delay everyone behind it. Here each
// address has a queue of its own, of at most perAddress checks, and the threads take the
// addresses that have work in turns: a newcomer's first check waits for about one check's time
// whatever one address sends, and checks from one address run in the order they came.
//
// At most kMaxAddresses addresses and kMaxWaiting checks wait in all; past either, the address
// waiting the most loses its newest check to the newcomer. A check that is dropped so, or at
// the destructor, is destroyed without being run: what it holds must answer its client then.
class TPasswordChecks {
public:
    static constexpr std::size_t kMaxAddresses = 256;
    static constexpr std::size_t kMaxWaiting = 1024;

    TPasswordChecks(std::size_t threads, std::size_t perAddress);
    ~TPasswordChecks();  // runs or drops what waits, joins
    TPasswordChecks(const TPasswordChecks&) = delete;
    TPasswordChecks& operator=(const TPasswordChecks&) = delete;

    // Queues `check` for `address` (the client's IP as text); false when that address already has
    // perAddress waiting (the server answers 429 at once).
    bool Post(const std::string& address, std::function<void()> check);

private:
    using TQueue = std::deque<std::function<void()>>;

    void Run();
    // Frees one place for `address` by taking the newest check of the address waiting the most
    // (returned, to be destroyed outside the lock); none when `address` is that one.
    std::function<void()> MakeRoom(const std::string& address);
    void StartThread();

    const std::size_t maxThreads_;
    const std::size_t perAddress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, TQueue, std::less<>> waiting_;  // only addresses with work waiting
    std::deque<std::string> turns_;                       // those addresses, next first
    std::size_t count_ = 0;                               // checks waiting in all
    std::size_t idle_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
