// SPDX-License-Identifier: MIT
#pragma once

// A handler of the HTTP kit's tests, with routes of each kind a handler has.

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/HttpServer.h"

// /now answers at once with its query's q and its X-Test header; /later from a thread of its
// own; /held only when the server shuts down; /stopping says whether the server is; /post
// takes POST; /throws throws.
class TTestHandler : public THttpHandler {
public:
    // A std::thread destroyed while joinable ends the process, so the threads are joined here as
    // well. After an earlier EndWork with no request since, both lists are empty and this does
    // nothing.
    ~TTestHandler() override { EndWork(); }

    THttpRoute RouteOf(std::string_view path) const override {
        // The path must match a name whole: "/now/" is not "/now". An unknown path gets a default
        // THttpRoute.
        for (const THttpRoute& route :
             {THttpRoute{"/now"}, THttpRoute{"/later", false, "", true}, THttpRoute{"/held"},
              THttpRoute{"/stopping"}, THttpRoute{"/post", true, "only POST here"},
              THttpRoute{"/throws"}, THttpRoute{"/big"}}) {
            if (route.Name == path) {
                return route;
            }
        }
        return {};
    }
    void Serve(THttpExchange& exchange) override {
        const std::string_view path = exchange.Path();
        if (path == "/now") {
            exchange.Reply(
                PlainReply(200, "now " + std::string(exchange.Argument("q").value_or("-")) + " " +
                                    std::string(exchange.Header("X-Test").value_or("-"))));
        } else if (path == "/later") {
            // The thread holds its own copy of `later` and nothing of `this`, so it takes no lock
            // and EndWork can join it without a deadlock.
            const THttpLater later = exchange.Defer();
            const std::lock_guard lock(mutex_);
            threads_.emplace_back([later] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                later.Reply(PlainReply(200, std::string(2000, 'x')));
            });
        } else if (path == "/held") {
            const std::lock_guard lock(mutex_);
            held_.push_back(exchange.Defer());
        } else if (path == "/stopping") {
            exchange.Reply(PlainReply(200, exchange.Stopping() ? "stopping" : "serving"));
        } else if (path == "/post") {
            exchange.Reply(PlainReply(200, "posted"));
        } else if (path == "/big") {
            // 2 << 20 is 2,097,152 bytes, a body of 2 MiB.
            exchange.Reply(PlainReply(200, std::string(std::size_t{2} << 20, 'b')));
        } else if (path == "/throws") {
            throw std::runtime_error("the handler's own fault");
        } else {
            exchange.Reply(PlainReply(404, "no such page"));
        }
    }
    void Answered(std::string_view route, unsigned status) override {
        const std::lock_guard lock(mutex_);
        // The name is copied, so the record does not depend on what the view points to.
        answered_.emplace_back(std::string(route), status);
    }
    // Both lists are swapped out under the lock, and the joins and replies come after it is
    // released: mutex_ is not recursive, and a reply that led to Answered on this thread would
    // otherwise deadlock. A second call finds nothing left to join or answer.
    void EndWork() override {
        std::vector<std::thread> threads;
        std::vector<THttpLater> held;
        {
            const std::lock_guard lock(mutex_);
            threads.swap(threads_);
            held.swap(held_);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const THttpLater& later : held) {
            later.Reply(PlainReply(503, "stopping"));
        }
    }
    // The count rises once a /held request has been deferred, and is 0 again after EndWork has
    // taken the list.
    std::size_t Held() {
        const std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Returns a copy made under the lock, so a caller can read it while further answers are
    // recorded.
    std::vector<std::pair<std::string, unsigned>> Answers() {
        const std::lock_guard lock(mutex_);
        return answered_;
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<THttpLater> held_;
    std::vector<std::pair<std::string, unsigned>> answered_;
};
