// SPDX-License-Identifier: MIT
// The request as a handler reads it, and its answer given later.
#include <utility>

#include "http/HttpRequestState.h"
#include "http/HttpServer.h"
#include "http/ServerConnection.h"

// Handlers read a request through these methods and may answer it later: Reply posts the answer to
// the event loop with the request's serial. The connection is held weakly, so an answer that comes
// after it has gone is dropped there.
void THttpLater::Reply(THttpReply reply) const {
    PostToLoop(*link_,
               [connection = connection_, serial = serial_, reply = std::move(reply)]() mutable {
                   if (const std::shared_ptr<TServerConnection> open = connection.lock()) {
                       open->Answer(serial, std::move(reply));
                   }
               });
}

std::string_view THttpExchange::Path() const {
    return request_.Target.Path;
}

bool THttpExchange::IsHead() const {
    return request_.IsHead;
}

std::chrono::steady_clock::time_point THttpExchange::Arrived() const {
    return request_.Arrived;
}

// Names match exactly, and the first of duplicates wins. An argument given without text yields an
// empty view, not nullopt.
std::optional<std::string_view> THttpExchange::Argument(const char* key) const {
    for (const auto& [name, value] : request_.Target.Arguments) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

// Beast compares field names without regard to case. The view points into request_'s message, so
// it must not outlive it.
std::optional<std::string_view> THttpExchange::Header(const char* key) const {
    const auto found = request_.Message.find(key);
    if (found == request_.Message.end()) {
        return std::nullopt;
    }
    return View(found->value());
}

bool THttpExchange::Accepts(const char* header, std::string_view wanted) const {
    return AcceptsIn(Header(header), wanted);
}

THttpLater THttpExchange::Defer() {
    deferred_ = true;
    return connection_.Later();
}
