// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// --web.config.file, in the format Prometheus and its exporters share:
//
//   tls_server_config:
//     cert_file: /etc/ostrevan/exporter.crt   # see below for relative paths
//     key_file: /etc/ostrevan/exporter.key
//     min_version: TLS12                       # TLS10, TLS11, TLS12 (the default), TLS13
//     max_version: TLS13
//     cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]   # TLS 1.2 and below
//     curve_preferences: [X25519, CurveP256]
//     prefer_server_cipher_suites: true
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: /etc/ostrevan/clients-ca.crt
//     client_allowed_sans: [prometheus.example]
//   basic_auth_users:
//     prometheus: $2y$10$...                  # bcrypt
//
// A relative cert_file, key_file or client_ca_file is looked for in $CREDENTIALS_DIRECTORY
// first, where systemd puts what LoadCredential= hands the service, then in the file's own
// folder. Either part may be left out. What the file names is read with it: the certificates and
// key are held as their text, so a reload sees the files as they are then.

enum class TTlsVersion : std::uint8_t { Tls10, Tls11, Tls12, Tls13 };

// Whether a client shows a certificate, and what is made of it (Go's tls.ClientAuthType, whose
// names the file uses): none asked; asked, not needed, not checked; needed, not checked;
// checked against client_ca_file when given; needed and checked.
enum class TClientAuth : std::uint8_t {
    NoClientCert,
    RequestClientCert,
    RequireAnyClientCert,
    VerifyClientCertIfGiven,
    RequireAndVerifyClientCert,
};

struct TWebConfig {
    bool Tls = false;
    std::string CertFile;
    std::string KeyFile;
    std::string CertPem;
    std::string KeyPem;
    TTlsVersion MinVersion = TTlsVersion::Tls12;
    TTlsVersion MaxVersion = TTlsVersion::Tls13;
    // As the file names them (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256), each one known
    // (TlsNames.h); for TLS 1.2 and below. Empty: OpenSSL's own.
    std::vector<std::string> CipherSuites;
    // As the file names them (X25519, CurveP256, ...), in preference. Empty: OpenSSL's own.
    std::vector<std::string> CurvePreferences;
    bool PreferServerCipherSuites = true;
    TClientAuth ClientAuth = TClientAuth::NoClientCert;
    std::string ClientCaFile;  // given for the Verify types, and only with a client_auth_type
    std::string ClientCaPem;
    // When any: a client's certificate must carry one of these as a DNS name, IP address, e-mail
    // address or URI, exactly.
    std::vector<std::string> ClientAllowedSans;
    std::map<std::string, std::string, std::less<>> Users;  // name -> bcrypt hash
};

struct TWebConfigRead {
    std::optional<TWebConfig> Config;
    std::string Error;  // one line naming the file, when Config is none
};

// `yaml` is the file's text; `folder` the folder relative paths are read from.
TWebConfigRead ParseWebConfig(const std::string& yaml, const std::string& folder,
                              const std::string& path);
TWebConfigRead ReadWebConfig(const std::string& path);

// A file read whole, only when it is a regular file of at most `maxBytes`: its text, or none
// with the error saying why ("... is a FIFO, not a regular file"). It is opened without
// blocking, so that a FIFO or a device named by mistake is refused at once instead of holding
// the thread until a writer comes.
struct TFileText {
    std::optional<std::string> Text;
    std::string Error;
};
TFileText ReadRegularFile(const std::string& path, std::size_t maxBytes);

// Checks a user's password against the configuration's bcrypt hashes. The comparison of the
// hash takes the same time wherever the texts differ, and a user who is not there costs one
// bcrypt as one who is. A check that succeeded is remembered (bcrypt is slow on purpose, and a
// scraper sends the same password every time), at most 64 of them.
class TBasicAuth {
public:
    explicit TBasicAuth(std::map<std::string, std::string, std::less<>> users);
    bool Required() const { return !users_.empty(); }
    bool Check(std::string_view user, std::string_view password);
    // Whether this pair passed Check() before: no bcrypt, so the event loop may ask.
    bool Remembered(std::string_view user, std::string_view password);

private:
    static std::string Key(std::string_view user, std::string_view password);

    std::map<std::string, std::string, std::less<>> users_;
    std::mutex mutex_;
    std::set<std::string> passed_;  // SHA-256 of user, NUL, password
};

// Equal texts, compared in a time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);
