// SPDX-License-Identifier: MIT
#include "http/WebConfig.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "http/TlsServerConfig.h"

namespace {

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr std::size_t kMaxRemembered = 64;
// Checked for a user who is not there, so that the answer takes as long as for one who is.
constexpr const char* kDummyHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

// The descriptor closed however the read ends.
struct TClosing {
    explicit TClosing(int fd) : Fd(fd) {}
    TClosing(const TClosing&) = delete;
    TClosing& operator=(const TClosing&) = delete;
    ~TClosing() { ::close(Fd); }
    int Fd;
};

// What a file that is not a regular one is, for the error that refuses it.
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

std::string SizeText(std::size_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

bool IsBcrypt(std::string_view hash) {
    return hash.size() == 60 &&
           (hash.rfind("$2a$", 0) == 0 || hash.rfind("$2b$", 0) == 0 || hash.rfind("$2y$", 0) == 0);
}

}  // namespace

TFileText ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    TFileText read;
    std::string& error = read.Error;
    // Without blocking: a FIFO or a device named by mistake would hold the open (and a reload's
    // thread) until a writer came; it is refused below as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return read;
    }
    const TClosing closing(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return read;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": it is " + KindOf(info.st_mode) + ", not a regular file";
        return read;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        error = path + ": larger than " + SizeText(maxBytes);
        return read;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[64 * 1024];
    // At most one byte past the bound, which tells a file that grew since fstat.
    while (bytes.size() <= maxBytes) {
        const std::size_t want = std::min(sizeof chunk, maxBytes + 1 - bytes.size());
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return read;
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (bytes.size() > maxBytes) {
        error = path + ": larger than " + SizeText(maxBytes);
        return read;
    }
    read.Text = std::move(bytes);
    return read;
}

namespace {

// basic_auth_users: each user's bcrypt hash; why not, when it is wrong.
std::optional<std::string> ReadUsersSection(const YAML::Node& value, TWebConfig& config) {
    if (value.IsNull()) {
        return std::nullopt;
    }
    if (!value.IsMap()) {
        return "basic_auth_users is not a mapping of users to bcrypt hashes";
    }
    for (const auto& user : value) {
        const auto name = user.first.as<std::string>();
        const auto hash = user.second.as<std::string>();
        if (name.empty() || name.find(':') != std::string::npos) {
            return "basic_auth_users: a user name may not be empty or hold ':'";
        }
        if (!IsBcrypt(hash)) {
            return "basic_auth_users: " + name + "'s password is not a bcrypt hash";
        }
        config.Users[name] = hash;
    }
    return std::nullopt;
}

// Every setting of the mapping `root`; why not, when one is wrong.
std::optional<std::string> ReadSettings(const YAML::Node& root, const std::string& folder,
                                        TWebConfig& config) {
    for (const auto& entry : root) {
        const auto key = entry.first.as<std::string>();
        std::optional<std::string> wrong;
        if (key == "tls_server_config") {
            wrong = ReadTlsServerConfig(entry.second, folder, config);
        } else if (key == "basic_auth_users") {
            wrong = ReadUsersSection(entry.second, config);
        } else if (key == "http_server_config") {
            wrong = "http_server_config is not supported";
        } else {
            wrong = "unknown setting " + key;
        }
        if (wrong) {
            return wrong;
        }
    }
    return std::nullopt;
}

}  // namespace

TWebConfigRead ParseWebConfig(const std::string& yaml, const std::string& folder,
                              const std::string& path) {
    TWebConfigRead read;
    const auto fail = [&](const std::string& why) {
        read.Error = path + ": " + why;
        return read;
    };
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::Exception& error) {
        return fail(std::string("not YAML: ") + error.what());
    }
    TWebConfig config;
    if (root.IsNull()) {
        read.Config = config;
        return read;
    }
    if (!root.IsMap()) {
        return fail("not a mapping of settings");
    }
    try {
        if (const std::optional<std::string> wrong = ReadSettings(root, folder, config)) {
            return fail(*wrong);
        }
    } catch (const YAML::Exception& error) {
        return fail(std::string("bad value: ") + error.what());
    }
    if (config.Tls) {
        if (const std::optional<std::string> wrong = ReadTlsFiles(config)) {
            return fail(*wrong);
        }
    }
    read.Config = std::move(config);
    return read;
}

TWebConfigRead ReadWebConfig(const std::string& path) {
    const TFileText text = ReadRegularFile(path, kMaxConfigBytes);
    if (!text.Text) {
        return {std::nullopt, text.Error};
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    return ParseWebConfig(*text.Text, folder, path);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= x ^ y;
    }
    return differ == 0;
}

TBasicAuth::TBasicAuth(std::map<std::string, std::string, std::less<>> users)
    : users_(std::move(users)) {}

std::string TBasicAuth::Key(std::string_view user, std::string_view password) {
    // The digest of the pair, not the pair: looking it up then tells a timing client nothing
    // about how much of a password was right, and no password is kept in the clear.
    std::string pair;
    pair.append(user).push_back('\0');
    pair.append(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(pair.data(), pair.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return {reinterpret_cast<const char*>(digest), size};
}

bool TBasicAuth::Remembered(std::string_view user, std::string_view password) {
    const std::string key = Key(user, password);
    const std::lock_guard lock(mutex_);
    return passed_.count(key) > 0;
}

bool TBasicAuth::Check(std::string_view user, std::string_view password) {
    std::string key = Key(user, password);
    {
        const std::lock_guard lock(mutex_);
        if (passed_.count(key) > 0) {
            return true;
        }
    }
    const std::string typed(password);
    const auto found = users_.find(user);
    const std::string& hash = found != users_.end() ? found->second : std::string(kDummyHash);
    // A password with a NUL in it is not the one hashed: crypt would read it only to the NUL.
    const bool clean = password.find('\0') == std::string_view::npos;
    auto data = std::make_unique<crypt_data>();
    const char* result = ::crypt_rn(typed.c_str(), hash.c_str(), data.get(), sizeof *data);
    const bool equal = result != nullptr && ConstantTimeEqual(result, hash);
    const bool passed = equal && clean && found != users_.end();
    if (passed) {
        const std::lock_guard lock(mutex_);
        if (passed_.size() >= kMaxRemembered) {
            passed_.clear();
        }
        passed_.insert(std::move(key));
    }
    return passed;
}
