// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <optional>
#include <string>

#include "http/WebConfig.h"

// The TLS side of the web configuration, ready for new connections; a reload makes a new one.
class TTlsContext {
public:
    // Throws std::runtime_error (one line) when the configuration cannot be put in effect.
    explicit TTlsContext(const TWebConfig& config);
    boost::asio::ssl::context& Context() { return context_; }
    // After a handshake: none when the client may go on, else why not.
    std::optional<std::string> RefusePeer(SSL* ssl) const;

private:
    boost::asio::ssl::context context_;
};
