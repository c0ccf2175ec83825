// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// --web.config.file, in the format Prometheus and its exporters share:
//
//   tls_server_config:
//     cert_file: /etc/ostrevan/exporter.crt   # see below for relative paths
//     key_file: /etc/ostrevan/exporter.key
//   basic_auth_users:
//     prometheus: $2y$10$...                  # bcrypt
//
// A relative cert_file or key_file is looked for in $CREDENTIALS_DIRECTORY first, where systemd
// puts what LoadCredential= hands the service, then in the file's own folder. Either part may be
// left out. What the file names is read with it: the certificate and key
// are held as their text, so a reload sees the files as they are then.

struct TWebConfig {
    bool Tls = false;
    std::string CertFile;
    std::string KeyFile;
    std::string CertPem;
    std::string KeyPem;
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
// with the error saying why ("... is a directory").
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
