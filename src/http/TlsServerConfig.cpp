// SPDX-License-Identifier: MIT
#include "http/TlsServerConfig.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "http/TlsNames.h"

namespace {

// Reads the tls_server_config mapping into a TWebConfig, then the PEM files it names.
// ReadTlsServerConfig passes each key to ReadTlsKey, checks the combination in CheckTogether and
// sets Tls last; ReadTlsFiles is a separate step that needs the paths resolved by then. Errors
// travel as an optional text, nullopt meaning success, with the key put in front on the way up; a
// value yaml-cpp cannot convert leaves as its exception instead. After a failure config may be
// partly filled. The limit below caps each PEM file at 1,048,576 bytes.
constexpr std::size_t kMaxPemBytes = 1024 * 1024;

// An absolute file, an empty file or an empty folder gives file back unchanged; otherwise
// "/etc/app" and "web.pem" make "/etc/app/web.pem".
std::string InFolder(const std::string& folder, const std::string& file) {
    if (file.empty() || file.front() == '/' || folder.empty()) {
        return file;
    }
    return folder + "/" + file;
}

// A file's path: a relative one is looked for first among the credentials that systemd hands
// the service (LoadCredential=, in $CREDENTIALS_DIRECTORY), since a key readable by root alone
// reaches a DynamicUser= service only that way; else in the configuration's own folder.
std::string TlsFilePath(const std::string& folder, const std::string& file) {
    // An empty path stays empty, so that CheckTogether can still tell that the file was not given.
    if (file.empty() || file.front() == '/') {
        return file;
    }
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (credentials != nullptr && *credentials != '\0') {
        std::string handed = InFolder(credentials, file);
        struct stat info {};
        // Only existence is asked here; any stat failure, not just a missing file, falls back to
        // the configuration's folder.
        if (::stat(handed.c_str(), &info) == 0) {
            return handed;
        }
    }
    return InFolder(folder, file);
}

// A list of words, each checked by `known`: none, or why not.
template <typename TKnown>
std::optional<std::string> ReadWords(const YAML::Node& value, const std::string& key, TKnown known,
                                     std::vector<std::string>& words) {
    // A key with nothing after it counts as an empty list.
    if (value.IsNull()) {
        return std::nullopt;
    }
    if (!value.IsSequence()) {
        return key + " is not a list";
    }
    for (const auto& item : value) {
        auto word = item.as<std::string>();
        if (const std::optional<std::string> wrong = known(word)) {
            return key + ": " + *wrong;
        }
        // Words are added as they pass, so those before a wrong one stay in the list.
        words.push_back(std::move(word));
    }
    return std::nullopt;
}

std::optional<std::string> ReadVersion(const YAML::Node& value, TTlsVersion& version) {
    const auto name = value.as<std::string>();
    const std::optional<TTlsVersion> read = TlsVersionNamed(name);
    if (!read) {
        return name + " is none of " + std::string(kTlsVersionNames);
    }
    version = *read;
    return std::nullopt;
}

std::optional<std::string> KnownCipher(const std::string& name) {
    if (OpenSslCipherNamed(name)) {
        return std::nullopt;
    }
    return "unknown cipher suite " + name;
}

std::optional<std::string> KnownCurve(const std::string& name) {
    if (OpenSslGroupNamed(name)) {
        return std::nullopt;
    }
    return "unknown curve " + name + " (known: " + std::string(kCurveNames) + ")";
}

// There is no table to check against: Allowed later compares an entry as text or, if it parses as
// an IP address, by its bytes.
std::optional<std::string> AnySan(const std::string& name) {
    if (name.empty()) {
        return std::string("an empty name");
    }
    return std::nullopt;
}

// One key of tls_server_config: none, or why not.
std::optional<std::string> ReadTlsKey(const std::string& key, const YAML::Node& value,
                                      const std::string& folder, TWebConfig& config) {
    // For readers that do not know their key: TLS9 as min_version becomes "min_version: TLS9 is
    // none of ...", and ReadTlsServerConfig puts "tls_server_config: " before that.
    const auto wrapped = [&key](std::optional<std::string> wrong) {
        return wrong ? std::optional(key + ": " + *wrong) : std::nullopt;
    };
    if (key == "cert_file") {
        config.CertFile = TlsFilePath(folder, value.as<std::string>());
    } else if (key == "key_file") {
        config.KeyFile = TlsFilePath(folder, value.as<std::string>());
    } else if (key == "client_ca_file") {
        config.ClientCaFile = TlsFilePath(folder, value.as<std::string>());
    } else if (key == "min_version") {
        return wrapped(ReadVersion(value, config.MinVersion));
    } else if (key == "max_version") {
        return wrapped(ReadVersion(value, config.MaxVersion));
    } else if (key == "cipher_suites") {
        return ReadWords(value, key, KnownCipher, config.CipherSuites);
    } else if (key == "curve_preferences") {
        return ReadWords(value, key, KnownCurve, config.CurvePreferences);
    } else if (key == "client_allowed_sans") {
        return ReadWords(value, key, AnySan, config.ClientAllowedSans);
    } else if (key == "prefer_server_cipher_suites") {
        config.PreferServerCipherSuites = value.as<bool>();
    } else if (key == "client_auth_type") {
        const auto name = value.as<std::string>();
        const std::optional<TClientAuth> type = ClientAuthNamed(name);
        if (!type) {
            return key + ": " + name + " is none of " + std::string(kClientAuthNames);
        }
        config.ClientAuth = *type;
    } else {
        // A misspelt key stops the load rather than being silently ignored.
        return key + " is not supported";
    }
    return std::nullopt;
}

// The keys that make sense only together: none, or why not.
std::optional<std::string> CheckTogether(const TWebConfig& config) {
    // These checks wait until every key is read, as a mapping may give its keys in any order.
    if (config.CertFile.empty() || config.KeyFile.empty()) {
        return std::string("needs both cert_file and key_file");
    }
    // Equal versions pass and pin a single one; TLS13 as the minimum with TLS12 as the maximum is
    // refused.
    if (config.MinVersion > config.MaxVersion) {
        return "min_version " + std::string(TlsVersionName(config.MinVersion)) +
               " is above max_version " + std::string(TlsVersionName(config.MaxVersion));
    }
    const std::string type(ClientAuthName(config.ClientAuth));
    if (VerifiesClientCert(config.ClientAuth) && config.ClientCaFile.empty()) {
        return "client_auth_type " + type + " needs client_ca_file, the CA to verify with";
    }
    // A CA given with RequestClientCert or RequireAnyClientCert passes: it verifies nothing there,
    // but UseClientAuth still tells clients its name.
    if (!AsksForClientCert(config.ClientAuth) && !config.ClientCaFile.empty()) {
        return std::string("client_ca_file is given, but client_auth_type asks for no certificate");
    }
    if (!AsksForClientCert(config.ClientAuth) && !config.ClientAllowedSans.empty()) {
        return std::string(
            "client_allowed_sans is given, but client_auth_type asks for no certificate");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadTlsServerConfig(const YAML::Node& value, const std::string& folder,
                                               TWebConfig& config) {
    if (value.IsNull()) {
        // An empty section is no error, but it leaves Tls as it was.
        return std::nullopt;
    }
    if (!value.IsMap()) {
        return std::string("tls_server_config is not a mapping");
    }
    for (const auto& entry : value) {
        if (const std::optional<std::string> wrong =
                ReadTlsKey(entry.first.as<std::string>(), entry.second, folder, config)) {
            return "tls_server_config: " + *wrong;
        }
    }
    if (const std::optional<std::string> wrong = CheckTogether(config)) {
        return "tls_server_config: " + *wrong;
    }
    // Set last, so that a section refused above does not turn TLS on.
    config.Tls = true;
    return std::nullopt;
}

std::optional<std::string> ReadTlsFiles(TWebConfig& config) {
    // Path and Text are references into config, so assigning file.Text below fills config even
    // though the array is const.
    const struct {
        const char* Key;
        const std::string& Path;
        std::string& Text;
    } files[] = {
        {"cert_file", config.CertFile, config.CertPem},
        {"key_file", config.KeyFile, config.KeyPem},
        {"client_ca_file", config.ClientCaFile, config.ClientCaPem},
    };
    for (const auto& file : files) {
        // A file that was not given, such as an optional client_ca_file, keeps its text as it is;
        // UseClientAuth loads no CA when that text is empty.
        if (file.Path.empty()) {
            continue;
        }
        TFileText read = ReadRegularFile(file.Path, kMaxPemBytes);
        if (!read.Text) {
            // The first unreadable file ends the loop; texts read before it stay in config.
            return std::string(file.Key) + ": " + read.Error;
        }
        file.Text = std::move(*read.Text);
    }
    return std::nullopt;
}
