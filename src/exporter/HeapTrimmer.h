// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Freed heap given back to the system a moment after it was asked for, on a thread of its own:
// malloc_trim takes every arena's lock, and no request should wait for it.
class THeapTrimmer {
public:
    THeapTrimmer();
    ~THeapTrimmer();
    THeapTrimmer(const THeapTrimmer&) = delete;
    THeapTrimmer& operator=(const THeapTrimmer&) = delete;

    // What gives the heap back (malloc_trim unless replaced); tests watch where and when it runs.
    void SetTrim(std::function<void()> trim);
    // After a batch: a trim a moment from now, once its answers are written and freed.
    void Wanted();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stop_ = false;
    std::function<void()> trim_;
    std::thread thread_;
};
