// SPDX-License-Identifier: MIT
#include "http/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace ssl = boost::asio::ssl;

namespace {

std::string OpenSslReason() {
    const unsigned long code = ::ERR_get_error();
    ::ERR_clear_error();
    if (code == 0) {
        return "unknown reason";
    }
    char text[256];
    ::ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

TTlsContext::TTlsContext(const TWebConfig& config) : context_(ssl::context::tls_server) {
    SSL_CTX* native = context_.native_handle();
    ::SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    context_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::single_dh_use);
    // The key first: a certificate that is not the key's then drops it (OpenSSL keeps the two
    // a pair), and the check below says so, rather than an error about the key's values.
    boost::system::error_code error;
    context_.use_private_key(boost::asio::buffer(config.KeyPem), ssl::context::pem, error);
    if (error) {
        throw std::runtime_error("cannot read the key: " + error.message());
    }
    context_.use_certificate_chain(boost::asio::buffer(config.CertPem), error);
    if (error) {
        throw std::runtime_error("cannot read the certificate: " + error.message());
    }
    if (::SSL_CTX_check_private_key(native) != 1) {
        throw std::runtime_error("the certificate and key do not make a pair: " + OpenSslReason());
    }
}

std::optional<std::string> TTlsContext::RefusePeer(SSL*) const {
    return std::nullopt;
}
