// SPDX-License-Identifier: MIT
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "http/HttpServer.h"
#include "http/RequestHead.h"

// One request, from its head to its answer, as the connection keeps it and the exchange reads
// it. For the server's sources only.
struct THttpRequestState {
    boost::beast::http::request<boost::beast::http::string_body> Message;
    TRequestTarget Target;
    THttpRoute Route;
    bool IsHead = false;
    bool Gzip = false;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::chrono::steady_clock::time_point Started;  // its first byte
    std::chrono::steady_clock::time_point Arrived;  // whole
};
