// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/WebConfig.h"

// The TLS side of the web configuration, ready for new connections; a reload makes a new one.
//
// Made from a TWebConfig that ParseWebConfig read (its names known, its keys consistent): the
// certificate chain and its key, the versions (TLS 1.2 and 1.3 unless the file says otherwise),
// the cipher suites of TLS 1.2 and below, the curves, whose preference wins, and the client
// certificates asked for and checked against client_ca_file. Renegotiation is refused: a
// client could otherwise show another certificate after RefusePeer looked at the first.
class TTlsContext {
public:
    // Throws std::runtime_error (one line) when the configuration cannot be put in effect.
    explicit TTlsContext(const TWebConfig& config);
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    boost::asio::ssl::context& Context();
    // After a handshake: none when the client may go on, else why not.
    std::optional<std::string> RefusePeer(SSL* ssl) const;

private:
    boost::asio::ssl::context context_;
    TClientAuth clientAuth_;
    std::vector<std::string> allowedSans_;
};
