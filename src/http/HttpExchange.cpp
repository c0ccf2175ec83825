// SPDX-License-Identifier: MIT
// The request as a handler reads it, and its answer given later.
#include <microhttpd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "http/HttpRequestState.h"
#include "http/HttpServer.h"

namespace {

std::optional<std::string_view> Value(MHD_Connection* connection, MHD_ValueKind kind,
                                      const char* key) {
    const char* value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, kind, key, std::strlen(key), &value, &size) !=
            MHD_YES ||
        value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value, size);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool AcceptsIn(std::optional<std::string_view> list, std::string_view wanted) {
    if (!list) {
        return false;
    }
    std::string_view rest = *list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view name = Trim(item.substr(0, semicolon));
        if (name != wanted) {
            continue;
        }
        if (semicolon == std::string_view::npos) {
            return true;
        }
        const std::string_view parameters = Trim(item.substr(semicolon + 1));
        if (parameters.rfind("q=", 0) != 0) {
            return true;
        }
        return std::strtod(std::string(parameters.substr(2)).c_str(), nullptr) > 0;
    }
    return false;
}

void THttpLater::Reply(THttpReply reply) const {
    {
        const std::lock_guard lock(request_->Mutex);
        request_->Reply = std::move(reply);
    }
    MHD_resume_connection(connection_);
}

std::string_view THttpExchange::Path() const {
    return request_.Path;
}

bool THttpExchange::IsHead() const {
    return request_.IsHead;
}

std::chrono::steady_clock::time_point THttpExchange::Arrived() const {
    return request_.Arrived;
}

std::optional<std::string_view> THttpExchange::Argument(const char* key) const {
    return Value(connection_, MHD_GET_ARGUMENT_KIND, key);
}

std::optional<std::string_view> THttpExchange::Header(const char* key) const {
    return Value(connection_, MHD_HEADER_KIND, key);
}

bool THttpExchange::Accepts(const char* header, std::string_view wanted) const {
    return AcceptsIn(Header(header), wanted);
}

THttpLater THttpExchange::Defer() {
    if (!request_.Suspended) {
        MHD_suspend_connection(connection_);
        request_.Suspended = true;
    }
    deferred_ = true;
    return {connection_, &request_};
}
