// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/HttpServer.h"

// One request, from its headers to its answer: the connection's context in libmicrohttpd. For
// the server's sources only.
struct THttpRequestState {
    std::string Path;
    THttpRoute Route;
    bool IsHead = false;
    std::size_t BodyBytes = 0;
    bool Queued = false;     // an answer went out already (a refusal before the body)
    bool Suspended = false;  // deferred; the answer comes in Reply
    bool Gzip = false;
    // Copied on the event loop, for the password check on a pool's thread.
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::chrono::steady_clock::time_point Arrived;

    std::mutex Mutex;
    std::optional<THttpReply> Reply;
    bool UserChecked = false;  // the password check passed: the loop serves it when resumed
};

// Whether an Accept or Accept-Encoding list names `wanted` with a weight above 0.
bool AcceptsIn(std::optional<std::string_view> list, std::string_view wanted);
