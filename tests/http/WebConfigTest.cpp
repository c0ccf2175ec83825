// SPDX-License-Identifier: MIT
// The web configuration file, the basic authentication it sets, and a service's log lines.
#include "http/WebConfig.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

TEST_F(WebConfigFiles, BadFilesSayWhatIsWrong) {
    struct TCase {
        const char* Name;
        std::string Yaml;
        const char* Says;
    };
    const std::string hash = TestBcrypt("secret");
    for (const TCase& c : std::vector<TCase>{
             {"NotYaml", "tls_server_config: [", "not YAML"},
             {"NotAMapping", "- one\n- two\n", "not a mapping"},
             {"UnknownSetting", "tls_config: {}\n", "unknown setting tls_config"},
             {"CertWithoutKey", "tls_server_config:\n  cert_file: server.crt\n", "key_file"},
             {"UnknownTlsSetting",
              "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
              "  client_ca_file: ca.crt\n",
              "client_ca_file is not supported"},
             {"MissingCert", "tls_server_config:\n  cert_file: none.crt\n  key_file: server.key\n",
              "cert_file: cannot read"},
             {"CertIsAFolder", "tls_server_config:\n  cert_file: .\n  key_file: server.key\n",
              "is a directory"},
             {"PlainPassword", "basic_auth_users:\n  prometheus: secret\n", "not a bcrypt hash"},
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
