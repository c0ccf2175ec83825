// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"

// A crowd that tries to hold an HTTP server's connections: `perAddress` connections from each
// of `addresses` loopback addresses (127.0.1.1, 127.0.1.2, ...), half of them idle and half
// sending one byte of a request head that never ends now and then, each connecting again at
// once when the server closes it. One thread runs it (one epoll loop) until the object ends or
// `lifeMs` passes, whichever is first.
class THttpCrowd {
public:
    THttpCrowd(std::uint16_t port, int addresses, int perAddress, int lifeMs = 300000);
    ~THttpCrowd();
    THttpCrowd(const THttpCrowd&) = delete;
    THttpCrowd& operator=(const THttpCrowd&) = delete;

    // Connections made so far (the first ones and every reconnection), and those open now.
    std::size_t Connects() const { return connects_.load(); }
    std::size_t Open() const { return open_.load(); }

private:
    struct TMember {
        int Fd = -1;
        int Address = 0;  // 1..addresses: 127.0.1.N
        bool Trickles = false;
        bool Connected = false;
        std::size_t Sent = 0;
        std::int64_t NextByteMs = 0;
    };

    void Run(int lifeMs);
    void Connect(std::size_t index);
    void Drop(std::size_t index);
    void OnEvent(std::size_t index, std::uint32_t events);
    void Trickle(std::int64_t nowMs);

    std::uint16_t port_;
    int epoll_ = -1;
    std::vector<TMember> members_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connects_{0};
    std::atomic<std::size_t> open_{0};
    std::thread thread_;
};

// An honest client's series of probes beside such a crowd: `count` GETs of `path`, each on a
// new connection from 127.0.0.1, started every `intervalMs`, each given `timeoutMs`. A probe
// not answered as `answered` says counts at `timeoutMs`; the series ends, with the probes not
// yet started counted unanswered, once its schedule plus 10 s is past.
struct TProbeSeries {
    int Answered = 0;
    int Count = 0;
    std::vector<double> Ms;  // every probe's time, unanswered ones at the time-out
};

TProbeSeries RunProbeSeries(std::uint16_t port, const std::string& path, int count, int intervalMs,
                            int timeoutMs, const std::function<bool(const THttpAnswer&)>& answered);

// The `fraction` quantile of `samples` (0.99 for the p99).
double Quantile(std::vector<double> samples, double fraction);
