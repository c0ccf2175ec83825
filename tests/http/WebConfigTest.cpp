// SPDX-License-Identifier: MIT
// The web configuration file, the basic authentication it sets, and a service's log lines.
#include "http/WebConfig.h"

#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestBcrypt.h"
#include "http/ServiceLog.h"

namespace {

class WebConfigFiles : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("ostrevan-webconfig-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        Write("server.crt", "-----BEGIN CERTIFICATE-----\n");
        Write("server.key", "-----BEGIN PRIVATE KEY-----\n");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return (folder_ / name).string();
    }
    std::filesystem::path folder_;
};

TEST_F(WebConfigFiles, ReadsTlsAndUsersWithPathsFromItsFolder) {
    const std::string hash = TestBcrypt("secret");
    ASSERT_EQ(hash.size(), 60u);
    const TWebConfigRead read = ReadWebConfig(Write("web.yml",
                                                    "tls_server_config:\n"
                                                    "  cert_file: server.crt\n"
                                                    "  key_file: " +
                                                        (folder_ / "server.key").string() +
                                                        "\n"
                                                        "basic_auth_users:\n"
                                                        "  prometheus: " +
                                                        hash + "\n"));
    ASSERT_TRUE(read.Config) << read.Error;
    EXPECT_TRUE(read.Config->Tls);
    EXPECT_EQ(read.Config->CertFile, (folder_ / "server.crt").string());
    EXPECT_EQ(read.Config->CertPem, "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(read.Config->KeyPem, "-----BEGIN PRIVATE KEY-----\n");
    EXPECT_EQ(read.Config->Users.at("prometheus"), hash);

    const TWebConfigRead empty = ParseWebConfig("", "", "web.yml");
    ASSERT_TRUE(empty.Config) << empty.Error;
    EXPECT_FALSE(empty.Config->Tls);
    EXPECT_TRUE(empty.Config->Users.empty());
}

// Every key of tls_server_config as the exporter-toolkit spells it, and the defaults where the
// file says nothing: TLS 1.2 to 1.3, the server's order of suites, no client certificate.
TEST_F(WebConfigFiles, ReadsEveryTlsKeyAndItsDefaults) {
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const TWebConfigRead plain = ParseWebConfig(tls, folder_.string(), "web.yml");
    ASSERT_TRUE(plain.Config) << plain.Error;
    EXPECT_EQ(plain.Config->MinVersion, TTlsVersion::Tls12);
    EXPECT_EQ(plain.Config->MaxVersion, TTlsVersion::Tls13);
    EXPECT_TRUE(plain.Config->PreferServerCipherSuites);
    EXPECT_EQ(plain.Config->ClientAuth, TClientAuth::NoClientCert);
    EXPECT_TRUE(plain.Config->CipherSuites.empty());
    EXPECT_TRUE(plain.Config->ClientCaPem.empty());

    Write("clients.crt", "-----BEGIN CERTIFICATE-----\nclients\n");
    const TWebConfigRead full =
        ParseWebConfig(tls +
                           "  min_version: TLS11\n"
                           "  max_version: TLS12\n"
                           "  cipher_suites:\n"
                           "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\n"
                           "    - TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256\n"
                           "  curve_preferences: [X25519, CurveP384]\n"
                           "  prefer_server_cipher_suites: false\n"
                           "  client_auth_type: VerifyClientCertIfGiven\n"
                           "  client_ca_file: clients.crt\n"
                           "  client_allowed_sans: [prometheus.example, 192.0.2.7]\n",
                       folder_.string(), "web.yml");
    ASSERT_TRUE(full.Config) << full.Error;
    const TWebConfig& config = *full.Config;
    EXPECT_EQ(config.MinVersion, TTlsVersion::Tls11);
    EXPECT_EQ(config.MaxVersion, TTlsVersion::Tls12);
    EXPECT_EQ(config.CipherSuites,
              (std::vector<std::string>{"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                                        "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"}));
    EXPECT_EQ(config.CurvePreferences, (std::vector<std::string>{"X25519", "CurveP384"}));
    EXPECT_FALSE(config.PreferServerCipherSuites);
    EXPECT_EQ(config.ClientAuth, TClientAuth::VerifyClientCertIfGiven);
    EXPECT_EQ(config.ClientCaFile, (folder_ / "clients.crt").string());
    EXPECT_EQ(config.ClientCaPem, "-----BEGIN CERTIFICATE-----\nclients\n");
    EXPECT_EQ(config.ClientAllowedSans,
              (std::vector<std::string>{"prometheus.example", "192.0.2.7"}));
}

// A FIFO named as the web configuration, the certificate or the client CA is refused at once:
// opened without blocking, it would otherwise hold the reading thread until a writer came.
TEST_F(WebConfigFiles, AFifoIsRefusedAtOnce) {
    const std::filesystem::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const struct {
        const char* Name;
        std::function<TWebConfigRead()> Read;
        const char* Key;
    } cases[] = {
        {"WebConfig", [&] { return ReadWebConfig(fifo.string()); }, ""},
        {"Certificate",
         [&] {
             return ParseWebConfig(
                 "tls_server_config:\n  cert_file: fifo\n  key_file: server.key\n",
                 folder_.string(), "web.yml");
         },
         "cert_file: "},
        {"Key",
         [&] {
             return ParseWebConfig(
                 "tls_server_config:\n  cert_file: server.crt\n  key_file: fifo\n",
                 folder_.string(), "web.yml");
         },
         "key_file: "},
        {"ClientCa",
         [&] {
             return ParseWebConfig(
                 tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: fifo\n",
                 folder_.string(), "web.yml");
         },
         "client_ca_file: "},
    };
    for (const auto& c : cases) {
        auto reading = std::async(std::launch::async, c.Read);
        if (reading.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            // Let the blocked open go, so that the test ends, and say what was wrong.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << c.Name << ": reading a FIFO waited for a writer";
            reading.wait();
            ::close(writer);
            continue;
        }
        const TWebConfigRead read = reading.get();
        EXPECT_FALSE(read.Config) << c.Name;
        EXPECT_NE(read.Error.find(std::string(c.Key) + "cannot read " + fifo.string() +
                                  ": it is a FIFO, not a regular file"),
                  std::string::npos)
            << c.Name << ": " << read.Error;
    }
}

TEST_F(WebConfigFiles, AFileOverItsBoundIsRefused) {
    const std::string path = Write("big.pem", std::string(2000, 'x'));
    EXPECT_EQ(ReadRegularFile(path, 2000).Text, std::string(2000, 'x'));
    const TFileText over = ReadRegularFile(path, 1999);
    EXPECT_FALSE(over.Text);
    EXPECT_EQ(over.Error, path + ": larger than 1999 bytes");
}

TEST_F(WebConfigFiles, BadFilesSayWhatIsWrong) {
    struct TCase {
        const char* Name;
        std::string Yaml;
        const char* Says;
    };
    const std::string hash = TestBcrypt("secret");
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    for (const TCase& c : std::vector<TCase>{
             {"NotYaml", "tls_server_config: [", "not YAML"},
             {"NotAMapping", "- one\n- two\n", "not a mapping"},
             {"UnknownSetting", "tls_config: {}\n", "unknown setting tls_config"},
             {"CertWithoutKey", "tls_server_config:\n  cert_file: server.crt\n", "key_file"},
             {"UnknownTlsSetting",
              "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
              "  cert: inline\n",
              "cert is not supported"},
             {"MissingCert", "tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n",
              "cert_file: cannot read"},
             {"CertIsAFolder", "tls_server_config:\n  cert_file: .\n  key_file: server.key\n",
              "is a directory"},
             {"PlainPassword", "basic_auth_users:\n  prometheus: secret\n", "not a bcrypt hash"},
             {"UnknownVersion", tls + "  min_version: TLS14\n",
              "tls_server_config: min_version: TLS14 is none of TLS10, TLS11, TLS12, TLS13"},
             {"MinAboveMax", tls + "  min_version: TLS13\n  max_version: TLS12\n",
              "min_version TLS13 is above max_version TLS12"},
             {"MinAboveDefaultMax", tls + "  max_version: TLS11\n",
              "min_version TLS12 is above max_version TLS11"},
             {"UnknownCipher",
              tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, RC4]\n",
              "tls_server_config: cipher_suites: unknown cipher suite RC4"},
             {"OpenSslSpelling", tls + "  cipher_suites: [ECDHE-RSA-AES128-GCM-SHA256]\n",
              "unknown cipher suite ECDHE-RSA-AES128-GCM-SHA256"},
             {"CiphersNotAList", tls + "  cipher_suites: TLS_RSA_WITH_AES_128_CBC_SHA\n",
              "cipher_suites is not a list"},
             {"UnknownCurve", tls + "  curve_preferences: [P-256]\n",
              "curve_preferences: unknown curve P-256"},
             {"UnknownClientAuth", tls + "  client_auth_type: RequireClientCert\n",
              "client_auth_type: RequireClientCert is none of NoClientCert"},
             {"VerifyWithoutCa", tls + "  client_auth_type: RequireAndVerifyClientCert\n",
              "client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
             {"VerifyIfGivenWithoutCa", tls + "  client_auth_type: VerifyClientCertIfGiven\n",
              "client_auth_type VerifyClientCertIfGiven needs client_ca_file"},
             {"CaWithoutClientAuth", tls + "  client_ca_file: server.crt\n",
              "client_ca_file is given, but client_auth_type asks for no certificate"},
             {"SansWithoutClientAuth", tls + "  client_allowed_sans: [a.example]\n",
              "client_allowed_sans is given, but client_auth_type asks for no certificate"},
             {"MissingClientCa",
              tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: none.crt\n",
              "client_ca_file: cannot read"},
             {"NotABoolean", tls + "  prefer_server_cipher_suites: maybe\n", "bad value"},
             {"UserWithColon", "basic_auth_users:\n  \"a:b\": " + hash + "\n", "':'"},
         }) {
        const TWebConfigRead read = ParseWebConfig(c.Yaml, folder_.string(), "web.yml");
        EXPECT_FALSE(read.Config) << c.Name;
        EXPECT_EQ(read.Error.rfind("web.yml: ", 0), 0u) << c.Name << ": " << read.Error;
        EXPECT_NE(read.Error.find(c.Says), std::string::npos) << c.Name << ": " << read.Error;
    }
    EXPECT_NE(ReadWebConfig(folder_.string()).Error.find("is a directory"), std::string::npos);
    EXPECT_NE(ReadWebConfig((folder_ / "none.yml").string()).Error.find("cannot read"),
              std::string::npos);
}

// A relative certificate or key is taken from systemd's credentials (LoadCredential=, in
// $CREDENTIALS_DIRECTORY) where it is there, else from the file's folder; an absolute path is
// read as written. Each file says where it lies, so the text read tells which was taken.
TEST_F(WebConfigFiles, RelativePathsLookInTheCredentialsFirst) {
    const std::filesystem::path credentials = folder_ / "credentials";
    std::filesystem::create_directories(credentials);
    std::ofstream(credentials / "server.key") << "credentials key";
    std::ofstream(credentials / "other.crt") << "credentials cert";
    Write("server.key", "folder key");
    Write("only-here.crt", "folder cert");
    struct TCase {
        const char* Name;
        std::optional<std::string> Directory;  // $CREDENTIALS_DIRECTORY; none: unset
        std::string Cert, Key;                 // as the file writes them
        const char* CertRead;                  // the text read, or the error's words
        const char* KeyRead;
    };
    const std::string dir = credentials.string();
    const std::string absoluteKey = (folder_ / "server.key").string();
    for (const TCase& c : std::vector<TCase>{
             {"BothPlacesTheCredentialsWin", dir, "other.crt", "server.key", "credentials cert",
              "credentials key"},
             {"NotAmongTheCredentialsTheFolder", dir, "only-here.crt", "server.key", "folder cert",
              "credentials key"},
             {"AbsoluteAsWritten", dir, "only-here.crt", absoluteKey, "folder cert", "folder key"},
             {"UnsetTheFolder", std::nullopt, "only-here.crt", "server.key", "folder cert",
              "folder key"},
             {"EmptyTheFolder", std::string(), "only-here.crt", "server.key", "folder cert",
              "folder key"},
             {"InNeitherPlace", dir, "none.crt", "server.key", "cert_file: cannot read", ""},
         }) {
        if (c.Directory) {
            ::setenv("CREDENTIALS_DIRECTORY", c.Directory->c_str(), 1);
        } else {
            ::unsetenv("CREDENTIALS_DIRECTORY");
        }
        const TWebConfigRead read = ParseWebConfig(
            "tls_server_config:\n  cert_file: " + c.Cert + "\n  key_file: " + c.Key + "\n",
            folder_.string(), "web.yml");
        if (*c.KeyRead == '\0') {
            EXPECT_FALSE(read.Config) << c.Name;
            EXPECT_NE(read.Error.find(c.CertRead), std::string::npos)
                << c.Name << ": " << read.Error;
            EXPECT_NE(read.Error.find((folder_ / "none.crt").string()), std::string::npos)
                << c.Name << ": " << read.Error;
            continue;
        }
        ASSERT_TRUE(read.Config) << c.Name << ": " << read.Error;
        EXPECT_EQ(read.Config->CertPem, c.CertRead) << c.Name;
        EXPECT_EQ(read.Config->KeyPem, c.KeyRead) << c.Name;
    }
    ::unsetenv("CREDENTIALS_DIRECTORY");
}

TEST(BasicAuth, OnlyTheRightPairPasses) {
    const std::string hash = TestBcrypt("secret");
    TBasicAuth auth({{"prometheus", hash}});
    EXPECT_TRUE(auth.Required());
    EXPECT_FALSE(auth.Remembered("prometheus", "secret"));
    EXPECT_TRUE(auth.Check("prometheus", "secret"));
    EXPECT_TRUE(auth.Remembered("prometheus", "secret")) << "a scraper's pair is checked once";
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"prometheus", "Secret"},
                                                          {"prometheus", "secret "},
                                                          {"prometheus", ""},
                                                          {"grafana", "secret"},
                                                          {"", ""}}) {
        EXPECT_FALSE(auth.Check(user, password)) << user << ":" << password;
        EXPECT_FALSE(auth.Remembered(user, password)) << user << ":" << password;
    }
    EXPECT_FALSE(TBasicAuth({}).Required());
}

TEST(BasicAuth, ConstantTimeEqualIsEquality) {
    EXPECT_TRUE(ConstantTimeEqual("", ""));
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

TEST(ServiceLog, LinesInBothFormats) {
    EXPECT_EQ(TServiceLog::Line(TLogFormat::Logfmt, "2026-01-02T03:04:05.678Z", TLogLevel::Info,
                                "listening", {{"address", "127.0.0.1:9917"}}),
              "ts=2026-01-02T03:04:05.678Z level=info msg=listening address=127.0.0.1:9917\n");
    EXPECT_EQ(TServiceLog::Line(TLogFormat::Logfmt, "T", TLogLevel::Error, "reload failed",
                                {{"err", "list.txt:2: say \"no\"\nagain"}, {"empty", ""}}),
              "ts=T level=error msg=\"reload failed\" err=\"list.txt:2: say \\\"no\\\"\\nagain\" "
              "empty=\"\"\n");
    EXPECT_EQ(
        TServiceLog::Line(TLogFormat::Json, "T", TLogLevel::Warn, "a \"b\"", {{"err", "x\ny\x01"}}),
        "{\"ts\":\"T\",\"level\":\"warn\",\"msg\":\"a \\\"b\\\"\",\"err\":\"x\\u000ay\\u0001\"}\n");
}

}  // namespace
