// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

// The certificate chain and key that the HTTP server shows, read from their PEM text with
// GnuTLS. The server takes the current ones at every handshake (libmicrohttpd's certificate
// callback), so a reload replaces them without a restart; ones replaced stay alive until the
// process ends, since sessions begun with them may still use them.
class TTlsCredentials {
public:
    // Throws std::runtime_error naming what is wrong (no certificate, a key that is not the
    // certificate's).
    TTlsCredentials(const std::string& certPem, const std::string& keyPem);
    ~TTlsCredentials();
    TTlsCredentials(const TTlsCredentials&) = delete;
    TTlsCredentials& operator=(const TTlsCredentials&) = delete;

    // The ones every handshake from now on uses.
    static void MakeCurrent(std::shared_ptr<TTlsCredentials> credentials);
    // libmicrohttpd's MHD_OPTION_HTTPS_CERT_CALLBACK (gnutls_certificate_retrieve_function2).
    static void* Callback();

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};
