// SPDX-License-Identifier: MIT
// The TLS side of the web configuration in effect: a small Asio acceptor on 127.0.0.1 over a
// TTlsContext, and an OpenSSL client that offers what each case needs (versions, suites, curves,
// a certificate of the test's CA, of another, or none).
#include "http/TlsContext.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificates.h"

namespace {

namespace asio = boost::asio;
using TTcp = asio::ip::tcp;

// What the server saw of one connection: the handshake's failure, or RefusePeer's answer.
struct TServed {
    // Empty when the handshake succeeded, but also when no client came before the loop's time ran
    // out.
    std::string Failure;
    std::optional<std::string> Refused;
};

// One TLS connection served on 127.0.0.1: the handshake, RefusePeer, and one byte 'Y' to a
// client it lets on; then the connection is closed. Its loop runs for 5 s at most.
class TTlsAcceptor {
public:
    // Port 0 lets the system choose a free port, which Port() then tells. The acceptor is already
    // listening when the constructor returns, so a client may connect before the loop has accepted
    // anything. The handlers keep a reference to `tls`, which must outlive this object.
    explicit TTlsAcceptor(TTlsContext& tls)
        : acceptor_(io_, TTcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          stream_(io_, tls.Context()) {
        acceptor_.async_accept(stream_.lowest_layer(), [this, &tls](boost::system::error_code e) {
            if (e) {
                served_.Failure = e.message();
                return;
            }
            // The server's side of the handshake ends after the client's certificate has been
            // judged, in TLS 1.3 too, so a certificate refused by verification arrives in
            // Handshaken as `failed`.
            stream_.async_handshake(
                asio::ssl::stream_base::server,
                [this, &tls](boost::system::error_code failed) { Handshaken(tls, failed); });
        });
        // Started after the accept is queued: a loop with no work would return at once. For the
        // same reason it ends as soon as the connection is closed, well before the 5 s in the
        // usual case.
        thread_ = std::thread([this] { io_.run_for(std::chrono::seconds(5)); });
    }
    // Joins the thread before the members it uses are destroyed, even if the test never asked for
    // the result.
    ~TTlsAcceptor() { Served(); }
    TTlsAcceptor(const TTlsAcceptor&) = delete;
    TTlsAcceptor& operator=(const TTlsAcceptor&) = delete;

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    // Blocks until the loop has ended. The join is also what makes served_ readable without a
    // lock, as the loop's thread writes it; a later call skips the join and returns the same
    // result.
    const TServed& Served() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return served_;
    }

private:
    void Handshaken(TTlsContext& tls, boost::system::error_code failed) {
        if (failed) {
            served_.Failure = failed.message();
        } else {
            // Asked only after a good handshake, so Failure and Refused are never both set. No
            // value means that the peer may stay.
            served_.Refused = tls.RefusePeer(stream_.native_handle());
        }
        // Closing without the byte is how a client whose own handshake has already succeeded
        // learns that it was refused.
        if (failed || served_.Refused) {
            stream_.lowest_layer().close();
            return;
        }
        // The write outlasts this call, so its buffer is the static kYes and not a local. Closing
        // in the handler leaves the loop without work, which lets Served() return.
        asio::async_write(
            stream_, asio::buffer(&kYes, 1),
            [this](boost::system::error_code, std::size_t) { stream_.lowest_layer().close(); });
    }

    static constexpr char kYes = 'Y';
    // Declared before the acceptor and the stream, which are built on it and must be destroyed
    // before it.
    asio::io_context io_;
    TTcp::acceptor acceptor_;
    asio::ssl::stream<TTcp::socket> stream_;
    TServed served_;
    std::thread thread_;
};

// What the client offers.
struct TClientSide {
    int Min = TLS1_2_VERSION;
    int Max = TLS1_3_VERSION;
    std::string Ciphers;  // of TLS 1.2 and below, in OpenSSL's words; empty: OpenSSL's
    std::string Groups;   // empty: OpenSSL's
    // Not owned; null means that the client has no certificate to send.
    const TTestPair* Cert = nullptr;
};

// What the client got: whether the server let it on, and with what.
struct TClientGot {
    bool Accepted = false;
    std::string Version;
    std::string Cipher;
};

// The context takes its own references to the certificate and the key, so both are freed here. The
// BIOs read the pair's strings in place, without a copy, and are gone before the function returns.
void UsePair(SSL_CTX* context, const TTestPair& pair) {
    BIO* cert = BIO_new_mem_buf(pair.CertPem.data(), static_cast<int>(pair.CertPem.size()));
    BIO* key = BIO_new_mem_buf(pair.KeyPem.data(), static_cast<int>(pair.KeyPem.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
}

// Returns a connected socket that the caller must close, or -1 with the socket already closed.
int ConnectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds each blocking send and receive to 3 s, so a server that falls silent fails the case
    // instead of hanging it.
    const timeval bound{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes one attempt and reports it. Version and Cipher are filled once the client's handshake
// succeeds, even if the server then refuses, so Accepted alone tells whether it was let on. The
// server's certificate is not verified: what is tested is the server's judgement of the client.
TClientGot Connect(std::uint16_t port, const TClientSide& side) {
    TClientGot got;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(context, 0);  // the client offers the old versions when asked
    SSL_CTX_set_min_proto_version(context, side.Min);
    SSL_CTX_set_max_proto_version(context, side.Max);
    if (!side.Ciphers.empty()) {
        SSL_CTX_set_cipher_list(context, side.Ciphers.c_str());
    }
    if (!side.Groups.empty()) {
        SSL_CTX_set1_groups_list(context, side.Groups.c_str());
    }
    if (side.Cert) {
        UsePair(context, *side.Cert);
    }
    SSL* ssl = SSL_new(context);
    const int fd = ConnectTo(port);
    SSL_set_fd(ssl, fd);
    char answer = 0;
    // TLS 1.3 ends the client's handshake before the server has judged its certificate: the
    // server's word is the byte it writes, or its alert in place of it.
    if (fd >= 0 && SSL_connect(ssl) == 1) {
        got.Version = SSL_get_version(ssl);
        got.Cipher = SSL_get_cipher_name(ssl);
        // A close, an alert and a timeout all make SSL_read return something other than 1, so each
        // counts as a refusal.
        got.Accepted = SSL_read(ssl, &answer, 1) == 1 && answer == 'Y';
    }
    // SSL_set_fd leaves the socket with its caller: SSL_free does not close it, hence the close
    // below.
    SSL_free(ssl);
    SSL_CTX_free(context);
    if (fd >= 0) {
        ::close(fd);
    }
    return got;
}

class TlsContextTest : public testing::Test {
protected:
    // Runs once, before the first test. The CAs are kept along with the pairs because a test
    // issues a further pair from ca_.
    static void SetUpTestSuite() {
        ca_ = new TTestCa("Ostrevan test CA");
        other_ = new TTestCa("Another CA");
        server_ = new TTestPair(ca_->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
        // Holds a DNS name, an IP address and a URI, so that client_allowed_sans can be matched by
        // each of these kinds.
        client_ = new TTestPair(ca_->Issue("prometheus", {"DNS:prometheus.example", "IP:127.0.0.1",
                                                          "URI:spiffe://example.org/prometheus"}));
        // Has the same common name and DNS name as client_, so what sets it apart is the CA that
        // signed it.
        stranger_ = new TTestPair(other_->Issue("prometheus", {"DNS:prometheus.example"}));
        // Signed by the right CA but with other names: it passes verification and is left for
        // RefusePeer to judge.
        unlisted_ =
            new TTestPair(ca_->Issue("grafana", {"DNS:grafana.example", "email:ops@example.org"}));
    }
    static void TearDownTestSuite() {
        for (const TTestPair* pair : {server_, client_, stranger_, unlisted_}) {
            delete pair;
        }
        delete ca_;
        delete other_;
    }
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        // Within one process the tests run in turn, and TearDown removes the folder after each.
        folder_ =
            std::filesystem::temp_directory_path() / ("ostrevan-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Each stream is a temporary, closed at the end of its statement, so the files are
        // complete before Config has them read.
        std::ofstream(folder_ / "server.crt") << server_->CertPem;
        std::ofstream(folder_ / "server.key") << server_->KeyPem;
        std::ofstream(folder_ / "ca.crt") << ca_->CertPem();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The web configuration of the server's pair, and `extra` lines of tls_server_config.
    TWebConfig Config(const std::string& extra) const {
        // `extra` continues the YAML mapping, so its lines need the same two-space indent and a
        // line end of their own. The files are named relative to folder_, which is passed along.
        const TWebConfigRead read = ParseWebConfig(
            "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + extra,
            folder_.string(), "web.yml");
        if (!read.Config) {
            // An ASSERT macro returns without a value and cannot be used in a function that
            // returns one. The failure is recorded and the caller goes on with an empty
            // configuration.
            ADD_FAILURE() << read.Error;
            return {};
        }
        return *read.Config;
    }

    struct TTried {
        TClientGot Client;
        TServed Server;
    };
    // Runs one whole connection. `tls` is declared first so that it outlives the acceptor that
    // refers to it. Served() comes after the client is done, since it blocks until the server's
    // loop ends. A configuration that cannot take effect throws from the first line.
    static TTried Try(const TWebConfig& config, const TClientSide& side) {
        TTlsContext tls(config);
        TTlsAcceptor acceptor(tls);
        TTried tried;
        tried.Client = Connect(acceptor.Port(), side);
        tried.Server = acceptor.Served();
        return tried;
    }

    static TTestCa* ca_;
    static TTestCa* other_;
    static TTestPair* server_;
    static TTestPair* client_;
    static TTestPair* stranger_;
    static TTestPair* unlisted_;
    std::filesystem::path folder_;
};

// Null until SetUpTestSuite runs. The tables of cases copy these pointers inside the test bodies,
// by which time they are set.
TTestCa* TlsContextTest::ca_ = nullptr;
TTestCa* TlsContextTest::other_ = nullptr;
TTestPair* TlsContextTest::server_ = nullptr;
TTestPair* TlsContextTest::client_ = nullptr;
TTestPair* TlsContextTest::stranger_ = nullptr;
TTestPair* TlsContextTest::unlisted_ = nullptr;

// TLS 1.2 and 1.3 unless the file says otherwise; TLS 1.1 only where min_version asks for it.
TEST_F(TlsContextTest, VersionsTheFileAllows) {
    const struct {
        const char* Name;
        const char* Extra;
        int Client;
        const char* Version;  // negotiated, or "" for a refusal
    } cases[] = {
        {"DefaultRefusesTls11", "", TLS1_1_VERSION, ""},
        {"DefaultRefusesTls10", "", TLS1_VERSION, ""},
        {"DefaultTakesTls12", "", TLS1_2_VERSION, "TLSv1.2"},
        {"DefaultTakesTls13", "", TLS1_3_VERSION, "TLSv1.3"},
        {"MinTls11TakesTls11", "  min_version: TLS11\n", TLS1_1_VERSION, "TLSv1.1"},
        {"MinTls11StillRefusesTls10", "  min_version: TLS11\n", TLS1_VERSION, ""},
        {"MinTls13RefusesTls12", "  min_version: TLS13\n", TLS1_2_VERSION, ""},
        {"MaxTls12RefusesTls13", "  max_version: TLS12\n", TLS1_3_VERSION, ""},
        {"MaxTls12TakesTls12", "  max_version: TLS12\n", TLS1_2_VERSION, "TLSv1.2"},
    };
    for (const auto& c : cases) {
        TClientSide side;
        // Pins the client to one version, so the server cannot settle on another. With a range up
        // to TLS 1.3, MaxTls12RefusesTls13 would simply negotiate TLS 1.2 and be accepted.
        side.Min = side.Max = c.Client;
        const TTried tried = Try(Config(c.Extra), side);
        const bool accepted = *c.Version != '\0';
        EXPECT_EQ(tried.Client.Accepted, accepted) << c.Name << ": " << tried.Server.Failure;
        if (accepted) {
            EXPECT_EQ(tried.Client.Version, c.Version) << c.Name;
        } else {
            // The refusal has to come from the handshake itself: RefusePeer is not reached on a
            // version mismatch.
            EXPECT_FALSE(tried.Server.Failure.empty()) << c.Name;
        }
    }
}

// Mutual TLS: each client_auth_type against a certificate of the CA, of another CA, or none;
// client_allowed_sans on top, RefusePeer naming what the certificate holds.
TEST_F(TlsContextTest, ClientCertificatesByType) {
    // Shared by the cases that demand a verified certificate. Further lines such as
    // client_allowed_sans are appended to it, which works because it ends with a line break.
    const std::string verify =
        "  client_auth_type: RequireAndVerifyClientCert\n"
        "  client_ca_file: ca.crt\n";
    // Refusals come from two places. FromAnotherCa fails in the handshake, as the signature does
    // not lead to ca.crt. IfGivenNoneButSansAsked passes the handshake, since a certificate is
    // optional there, and is refused by RefusePeer because there are no names to match.
    const struct {
        const char* Name;
        std::string Extra;
        const TTestPair* Cert;
        int Max;
        bool Accepted;
        const char* RefusalSays;  // RefusePeer's words, where it is RefusePeer that refuses
    } cases[] = {
        {"FromTheCa", verify, client_, TLS1_3_VERSION, true, nullptr},
        {"FromTheCaOverTls12", verify, client_, TLS1_2_VERSION, true, nullptr},
        {"None", verify, nullptr, TLS1_3_VERSION, false, nullptr},
        {"NoneOverTls12", verify, nullptr, TLS1_2_VERSION, false, nullptr},
        {"FromAnotherCa", verify, stranger_, TLS1_3_VERSION, false, nullptr},
        {"FromAnotherCaOverTls12", verify, stranger_, TLS1_2_VERSION, false, nullptr},
        {"SanAllowed", verify + "  client_allowed_sans: [prometheus.example]\n", client_,
         TLS1_3_VERSION, true, nullptr},
        {"SanAllowedAsIp", verify + "  client_allowed_sans: ['0::ffff:127.0.0.1', 127.0.0.1]\n",
         client_, TLS1_3_VERSION, true, nullptr},
        {"SanAllowedAsUri", verify + "  client_allowed_sans: [spiffe://example.org/prometheus]\n",
         client_, TLS1_3_VERSION, true, nullptr},
        {"SanNotAllowed", verify + "  client_allowed_sans: [prometheus.example, 127.0.0.2]\n",
         unlisted_, TLS1_3_VERSION, false, "DNS:grafana.example, email:ops@example.org"},
        {"IfGivenNone", "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n",
         nullptr, TLS1_3_VERSION, true, nullptr},
        {"IfGivenFromAnotherCa",
         "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n", stranger_,
         TLS1_3_VERSION, false, nullptr},
        {"IfGivenNoneButSansAsked",
         "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.crt\n"
         "  client_allowed_sans: [prometheus.example]\n",
         nullptr, TLS1_3_VERSION, false, "no client certificate"},
        {"RequireAnyFromAnotherCa", "  client_auth_type: RequireAnyClientCert\n", stranger_,
         TLS1_3_VERSION, true, nullptr},
        {"RequireAnyNone", "  client_auth_type: RequireAnyClientCert\n", nullptr, TLS1_3_VERSION,
         false, nullptr},
        {"RequestNone", "  client_auth_type: RequestClientCert\n", nullptr, TLS1_3_VERSION, true,
         nullptr},
        {"RequestFromAnotherCa", "  client_auth_type: RequestClientCert\n", stranger_,
         TLS1_3_VERSION, true, nullptr},
        {"NoClientCertIgnoresOne", "", stranger_, TLS1_3_VERSION, true, nullptr},
    };
    for (const auto& c : cases) {
        TClientSide side;
        side.Cert = c.Cert;
        // Min stays at TLS 1.2, so a Max of TLS1_2_VERSION pins that version. Both are tried
        // because the client learns of a refused certificate at different moments: within its
        // handshake in TLS 1.2, and at its first read in TLS 1.3.
        side.Max = c.Max;
        const TTried tried = Try(Config(c.Extra), side);
        EXPECT_EQ(tried.Client.Accepted, c.Accepted)
            << c.Name << ": " << tried.Server.Failure << tried.Server.Refused.value_or("");
        if (c.RefusalSays) {
            ASSERT_TRUE(tried.Server.Refused) << c.Name << ": " << tried.Server.Failure;
            EXPECT_NE(tried.Server.Refused->find(c.RefusalSays), std::string::npos)
                << c.Name << ": " << *tried.Server.Refused;
        } else if (!c.Accepted) {
            // Where the table gives no words, either kind of refusal will do, but the server must
            // have recorded one: a client that failed for reasons of its own does not pass.
            EXPECT_TRUE(!tried.Server.Failure.empty() || tried.Server.Refused) << c.Name;
        }
    }
}

// cipher_suites (TLS 1.2 and below), prefer_server_cipher_suites and curve_preferences: what the
// client offers outside them is refused, and whose order wins is the file's to say.
TEST_F(TlsContextTest, CipherSuitesAndCurvesTakeEffect) {
    // The client takes OpenSSL's names for the suites, while the file takes the TLS_... names;
    // these two are the same pair of suites as in `both`. Being ECDSA suites, they need a server
    // certificate with an EC key.
    const std::string aes128 = "ECDHE-ECDSA-AES128-GCM-SHA256";
    const std::string aes256 = "ECDHE-ECDSA-AES256-GCM-SHA384";
    // AES-256 comes first here, while the clients offer AES-128 first. As the orders differ, the
    // suite negotiated shows whose order won: AES-256 for the server's, AES-128 for the client's.
    const std::string both =
        "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,"
        " TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]\n";
    const struct {
        const char* Name;
        std::string Extra;
        std::string Ciphers;
        std::string Groups;
        int Max;
        // For curves the version stands in for success: CurveInTheList shows that a handshake was
        // reached, with X25519 the one curve both sides list, but does not read back which curve
        // was used.
        std::string Got;  // the suite, or the version, negotiated; "" for a refusal
    } cases[] = {
        {"AnySuiteByDefault", "", aes128, "", TLS1_2_VERSION, aes128},
        {"SuiteOutsideTheList", "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
         aes128, "", TLS1_2_VERSION, ""},
        {"SuiteInTheList", "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
         aes128 + ":" + aes256, "", TLS1_2_VERSION, aes256},
        {"TheServersOrderWins", both, aes128 + ":" + aes256, "", TLS1_2_VERSION, aes256},
        {"TheClientsOrderWhenAsked", both + "  prefer_server_cipher_suites: false\n",
         aes128 + ":" + aes256, "", TLS1_2_VERSION, aes128},
        // OpenSSL's own list puts AES-256 first: the server's order wins over it too.
        {"TheServersOrderWithoutAList", "", aes128 + ":" + aes256, "", TLS1_2_VERSION, aes256},
        {"Tls13SuitesStayOpenSsls", "  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
         aes128, "", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384"},
        {"AnyCurveByDefault", "", "", "P-256", TLS1_3_VERSION, "TLSv1.3"},
        {"CurveOutsideTheList", "  curve_preferences: [CurveP384]\n", "", "P-256", TLS1_3_VERSION,
         ""},
        {"CurveInTheList", "  curve_preferences: [CurveP384, X25519]\n", "", "P-256:X25519",
         TLS1_3_VERSION, "TLSv1.3"},
        {"CurveOutsideTheListOverTls12", "  curve_preferences: [X25519]\n", "", "P-384",
         TLS1_2_VERSION, ""},
    };
    for (const auto& c : cases) {
        TClientSide side;
        side.Ciphers = c.Ciphers;
        side.Groups = c.Groups;
        // The suite cases need a Max of TLS 1.2. With TLS 1.3 on offer that version would be
        // chosen, and its suites are not governed by cipher_suites, as Tls13SuitesStayOpenSsls
        // shows.
        side.Max = c.Max;
        const TTried tried = Try(Config(c.Extra), side);
        EXPECT_EQ(tried.Client.Accepted, !c.Got.empty()) << c.Name << ": " << tried.Server.Failure;
        if (!c.Got.empty()) {
            // Got may be a suite or a version, and the two kinds of name never coincide, so
            // comparing with both is unambiguous.
            EXPECT_TRUE(tried.Client.Cipher == c.Got || tried.Client.Version == c.Got)
                << c.Name << ": " << tried.Client.Version << " " << tried.Client.Cipher;
        }
    }
}

// What OpenSSL cannot put in effect stops the context with one line naming the key and file.
TEST_F(TlsContextTest, WhatCannotTakeEffectSaysWhy) {
    // A sound pair from the same CA and for the same name, so KeyOfAnotherPair fails on the
    // mismatch alone and not on a malformed key.
    const TTestPair another = ca_->Issue("localhost");
    const struct {
        const char* Name;
        // A plain function pointer, so the lambdas may capture nothing: the other pair comes in as
        // a parameter, and server_ is reachable because it is static.
        void (*Change)(TWebConfig&, const TTestPair&);
        const char* Says;
    } cases[] = {
        {"KeyOfAnotherPair", [](TWebConfig& c, const TTestPair& p) { c.KeyPem = p.KeyPem; },
         "is not the key of the certificate in"},
        {"CertNotPem",
         [](TWebConfig& c, const TTestPair&) { c.CertPem = "-----BEGIN CERTIFICATE-----\n"; },
         "holds no certificate in PEM"},
        {"KeyIsACertificate", [](TWebConfig& c, const TTestPair& p) { c.KeyPem = p.CertPem; },
         "holds no private key"},
        // Never asked for at a terminal: refused at once.
        {"KeyEncrypted",
         [](TWebConfig& c, const TTestPair&) { c.KeyPem = EncryptedKey(*server_, "secret"); },
         "encrypted with a password"},
        {"CipherGoneFromOpenSsl",
         [](TWebConfig& c, const TTestPair&) { c.CipherSuites = {"TLS_RSA_WITH_RC4_128_SHA"}; },
         "cipher_suites: TLS_RSA_WITH_RC4_128_SHA is not available"},
        {"ClientCaNotPem",
         [](TWebConfig& c, const TTestPair&) {
             // Without a client_auth_type that verifies, the CA would not be needed. The ca.crt on
             // disk is a good one; the text in ClientCaPem is what is replaced, and the file's
             // name is set for the message to quote.
             c.ClientAuth = TClientAuth::RequireAndVerifyClientCert;
             c.ClientCaFile = "ca.crt";
             c.ClientCaPem = "not a certificate\n";
         },
         "client_ca_file: ca.crt holds no certificate"},
    };
    for (const auto& c : cases) {
        // Parsed afresh for each case, so that one case's change does not carry over into the
        // next.
        TWebConfig config = Config("");
        c.Change(config, another);
        // The constructor itself has to throw. If it returns, the next line records the failure;
        // an exception not derived from std::runtime_error escapes the catch and fails the test.
        try {
            const TTlsContext tls(config);
            ADD_FAILURE() << c.Name << ": taken";
        } catch (const std::runtime_error& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find(c.Says), std::string::npos) << c.Name << ": " << said;
            // The message must stay on one line, so OpenSSL's own error text may not bring a line
            // break into it.
            EXPECT_EQ(said.find('\n'), std::string::npos) << c.Name << ": " << said;
        }
    }
}

}  // namespace
