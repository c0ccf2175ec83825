// SPDX-License-Identifier: MIT
// The exporter program behind TLS as its clients see it: the program started with a web
// configuration over certificates made now (its own and its clients' from a CA of the test's,
// a second CA, and a stranger's), asked by an OpenSSL client that offers one version, a
// certificate or none, or a session it kept; and the same over reloads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExporterProcess.h"
#include "HttpClient.h"
#include "TestCertificates.h"

namespace {

struct TFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

TOwned<BIO> Reading(const std::string& pem) {
    return TOwned<BIO>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

TOwned<X509> CertOf(const std::string& pem) {
    return TOwned<X509>(PEM_read_bio_X509(Reading(pem).get(), nullptr, nullptr, nullptr));
}

TOwned<EVP_PKEY> KeyOf(const std::string& pem) {
    return TOwned<EVP_PKEY>(PEM_read_bio_PrivateKey(Reading(pem).get(), nullptr, nullptr, nullptr));
}

// A TCP connection to 127.0.0.1, each read and write bounded; closed with this object.
class TConnected {
public:
    explicit TConnected(std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const timeval bound{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~TConnected() { ::close(fd_); }
    TConnected(const TConnected&) = delete;
    TConnected& operator=(const TConnected&) = delete;

    int Fd() const { return connected_ ? fd_ : -1; }

private:
    int fd_;
    bool connected_ = false;
};

// OpenSSL writes to its socket with write(): a server that closed on a refused client would
// end the test by SIGPIPE. Ignored while a client runs only, so that the exporter, a child of
// the test, keeps its own disposition.
class TNoSigpipe {
public:
    TNoSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before_);
    }
    ~TNoSigpipe() { ::sigaction(SIGPIPE, &before_, nullptr); }
    TNoSigpipe(const TNoSigpipe&) = delete;
    TNoSigpipe& operator=(const TNoSigpipe&) = delete;

private:
    struct sigaction before_ {};
};

// What the client offers.
struct TOffer {
    int Version = 0;  // that version alone; 0: TLS 1.2 and 1.3
    const TTestPair* Cert = nullptr;
    SSL_SESSION* Resume = nullptr;
};

// What it got: the handshake's version (TLS 1.3 ends the client's handshake before the server
// has judged its certificate, so a version alone is no admission), and the answer.
struct TTlsAnswer {
    std::string Version;
    bool Resumed = false;
    int Status = 0;  // 0: no answer came (refused, closed)
    std::string Body;
    TOwned<SSL_SESSION> Session;  // to come back with
};

TOwned<SSL_CTX> ClientContext(const TTestCa& serverCa, const TOffer& offer) {
    TOwned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_security_level(context.get(), 0);  // it offers TLS 1.0 and 1.1 when asked
    SSL_CTX_set_min_proto_version(context.get(), offer.Version ? offer.Version : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), offer.Version ? offer.Version : TLS1_3_VERSION);
    // The exporter ends a connection with TCP's close alone, past its last answer.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // As Prometheus' ca_file does: the exporter's certificate checked against its CA.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), CertOf(serverCa.CertPem()).get());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (offer.Cert) {
        SSL_CTX_use_certificate(context.get(), CertOf(offer.Cert->CertPem).get());
        SSL_CTX_use_PrivateKey(context.get(), KeyOf(offer.Cert->KeyPem).get());
    }
    return context;
}

// GET `path` over TLS on one connection of its own, read to its end (5 s at most).
TTlsAnswer TlsGet(std::uint16_t port, const TTestCa& serverCa, const std::string& path,
                  const TOffer& offer) {
    const TNoSigpipe quiet;
    TTlsAnswer answer;
    const TOwned<SSL_CTX> context = ClientContext(serverCa, offer);
    const TOwned<SSL> ssl(SSL_new(context.get()));
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    if (offer.Resume) {
        SSL_set_session(ssl.get(), offer.Resume);
    }
    const TConnected connection(port);
    SSL_set_fd(ssl.get(), connection.Fd());
    if (connection.Fd() < 0 || SSL_connect(ssl.get()) != 1) {
        return answer;
    }
    answer.Version = SSL_get_version(ssl.get());
    answer.Resumed = SSL_session_reused(ssl.get()) == 1;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) {
        return answer;
    }
    std::string received;
    char chunk[4096];
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    for (int got = 0; TClock::now() < deadline &&
                      (got = SSL_read(ssl.get(), chunk, static_cast<int>(sizeof chunk))) > 0;) {
        received.append(chunk, static_cast<std::size_t>(got));
    }
    // A connection freed without its close_notify makes its session one not to resume.
    SSL_shutdown(ssl.get());
    answer.Session.reset(SSL_get1_session(ssl.get()));
    const std::size_t body = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 ", 0) == 0 && body != std::string::npos) {
        answer.Status = std::stoi(received.substr(9, 3));
        answer.Body = received.substr(body + 4);
    }
    return answer;
}

// Until `done` holds, or `within` has passed; whether it held.
template <typename TDone>
bool Eventually(TDone done, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto deadline = TClock::now() + within;
    while (!done()) {
        if (TClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Every certificate of the suite, made once: the exporter's from the test's CA; clients from
// it (one named in client_allowed_sans, one not), from a second CA, and from a stranger's.
struct TCertificates {
    TTestCa Ca{"Ostrevan test CA"};
    TTestCa Second{"Second CA"};
    TTestCa Other{"Another CA"};
    TTestPair Exporter = Ca.Issue("127.0.0.1", {"IP:127.0.0.1"});
    TTestPair Client = Ca.Issue("prometheus", {"DNS:prometheus.example"});
    TTestPair Unlisted = Ca.Issue("grafana", {"DNS:grafana.example"});
    TTestPair SecondsClient = Second.Issue("prometheus", {"DNS:prometheus.example"});
    TTestPair Stranger = Other.Issue("prometheus", {"DNS:prometheus.example"});
};

const std::string kVerify = "  client_auth_type: RequireAndVerifyClientCert\n";

class ExporterTls : public testing::Test {
protected:
    static void SetUpTestSuite() { certs_ = std::make_unique<TCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }

    void SetUp() override {
        std::ofstream(work_.Path / "exporter.crt") << certs_->Exporter.CertPem;
        std::ofstream(work_.Path / "exporter.key") << certs_->Exporter.KeyPem;
        std::ofstream(work_.Path / "ca.crt") << certs_->Ca.CertPem();
        std::ofstream(work_.Path / "second-ca.crt") << certs_->Second.CertPem();
    }

    // web.yml: the exporter's pair, and `extra` lines of tls_server_config.
    void WriteWebConfig(const std::string& extra) const {
        std::ofstream(work_.Path / "web.yml", std::ios::trunc)
            << "tls_server_config:\n  cert_file: exporter.crt\n  key_file: exporter.key\n"
            << extra;
    }
    std::vector<std::string> Args() const {
        return {OSTREVAN_EXPORTER_EXE, "--web.listen-address", "127.0.0.1:0", "--web.config.file",
                (work_.Path / "web.yml").string()};
    }
    fs::path LogFile() const { return work_.Path / "exporter.log"; }
    std::string Log() const { return FileText(LogFile()); }

    static TTlsAnswer Get(std::uint16_t port, const std::string& path, const TOffer& offer) {
        return TlsGet(port, certs_->Ca, path, offer);
    }

    static std::unique_ptr<TCertificates> certs_;
    TWorkFolder work_{"ostrevan-exporter-tls"};
};

std::unique_ptr<TCertificates> ExporterTls::certs_;

// TLS 1.2 and 1.3 under the defaults, 1.0 and 1.1 refused at the handshake; asked for with
// min_version, the same client makes TLS 1.0, so the refusals are the exporter's.
TEST_F(ExporterTls, VersionsUnderTheDefaults) {
    const struct {
        const char* Name;
        const char* Extra;
        int Version;
        const char* Made;  // "" for a refusal
    } cases[] = {
        {"DefaultRefusesTls10", "", TLS1_VERSION, ""},
        {"DefaultRefusesTls11", "", TLS1_1_VERSION, ""},
        {"DefaultMakesTls12", "", TLS1_2_VERSION, "TLSv1.2"},
        {"DefaultMakesTls13", "", TLS1_3_VERSION, "TLSv1.3"},
        {"MinTls10MakesTls10", "  min_version: TLS10\n", TLS1_VERSION, "TLSv1"},
    };
    std::unique_ptr<TChild> exporter;
    std::uint16_t port = 0;
    const char* running = nullptr;
    for (const auto& c : cases) {
        if (running == nullptr || std::string(running) != c.Extra) {
            exporter.reset();
            WriteWebConfig(c.Extra);
            exporter = std::make_unique<TChild>(Args(), LogFile());
            port = StartedPort(*exporter);
            running = c.Extra;
        }
        const TTlsAnswer answer = Get(port, "/-/healthy", {.Version = c.Version});
        EXPECT_EQ(answer.Version, c.Made) << c.Name;
        EXPECT_EQ(answer.Status, *c.Made != '\0' ? 200 : 0) << c.Name << ": " << answer.Body;
    }
}

// Mutual TLS: a certificate of client_ca_file's CA that names a SAN of client_allowed_sans is
// served, over TLS 1.2 and 1.3; none, one of another CA, and one naming another SAN get no
// answer at all, and the refusal is logged.
TEST_F(ExporterTls, ClientCertificatesRequiredAndVerified) {
    WriteWebConfig(kVerify +
                   "  client_ca_file: ca.crt\n  client_allowed_sans: [prometheus.example]\n");
    TChild exporter(Args(), LogFile());
    const std::uint16_t port = StartedPort(exporter);
    const struct {
        const char* Name;
        const TTestPair* Cert;
        bool Served;
    } cases[] = {
        {"FromTheCa", &certs_->Client, true},
        {"None", nullptr, false},
        {"FromAnotherCa", &certs_->Stranger, false},
        {"FromTheCaNamingAnotherSan", &certs_->Unlisted, false},
    };
    for (const auto& c : cases) {
        for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            for (const char* path : {"/-/healthy", "/metrics"}) {
                const TTlsAnswer answer = Get(port, path, {.Version = version, .Cert = c.Cert});
                const std::string name = std::string(c.Name) + " " + path + " over " +
                                         (version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
                EXPECT_EQ(answer.Status, c.Served ? 200 : 0) << name << ": " << answer.Body;
            }
        }
    }
    const TTlsAnswer metrics = Get(port, "/metrics", {.Cert = &certs_->Client});
    EXPECT_TRUE(SampleOf(metrics.Body, "ostrevan_exporter_build_info")) << metrics.Body;
    const std::string log = Log();
    EXPECT_NE(log.find("reason=tls_handshake"), std::string::npos) << log;
}

// Plain HTTP to the TLS port is told so in plain text, and the port serves TLS on.
TEST_F(ExporterTls, PlainHttpIsToldItReachedAnHttpsServer) {
    WriteWebConfig("");
    TChild exporter(Args(), LogFile());
    const std::uint16_t port = StartedPort(exporter);
    const THttpAnswer plain = HttpGet(port, "/metrics", 3000);
    EXPECT_EQ(plain.Status, 400) << plain.Headers;
    EXPECT_NE(plain.Headers.find("text/plain"), std::string::npos) << plain.Headers;
    EXPECT_EQ(plain.Body, "Client sent an HTTP request to an HTTPS server.\n");
    EXPECT_EQ(Get(port, "/-/healthy", {}).Status, 200);
    const std::string log = Log();
    EXPECT_NE(log.find("reason=plain_http"), std::string::npos) << log;
}

// A move to a second CA over two reloads, as the monitoring page tells it: client_ca_file naming
// a file that holds both CAs lets the clients of each in; naming the second alone, new
// connections are judged by it, and a client of the first is refused, with its certificate or
// with the session it kept from before (which let it back in without one until then).
TEST_F(ExporterTls, AReloadTakesTheNewClientCa) {
    std::ofstream(work_.Path / "both.crt") << certs_->Ca.CertPem() << certs_->Second.CertPem();
    WriteWebConfig(kVerify + "  client_ca_file: ca.crt\n");
    TChild exporter(Args(), LogFile());
    const std::uint16_t port = StartedPort(exporter);
    const TOffer firsts{.Cert = &certs_->Client};
    const TOffer seconds{.Cert = &certs_->SecondsClient};
    const TTlsAnswer before = Get(port, "/-/healthy", firsts);
    ASSERT_EQ(before.Status, 200);
    const TTlsAnswer resumed = Get(port, "/-/healthy", {.Resume = before.Session.get()});
    EXPECT_TRUE(resumed.Resumed);
    EXPECT_EQ(resumed.Status, 200);
    EXPECT_EQ(Get(port, "/-/healthy", seconds).Status, 0);

    WriteWebConfig(kVerify + "  client_ca_file: both.crt\n");
    exporter.Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return Get(port, "/-/healthy", seconds).Status == 200; }))
        << Log();
    const TTlsAnswer during = Get(port, "/-/healthy", firsts);
    EXPECT_EQ(during.Status, 200);

    WriteWebConfig(kVerify + "  client_ca_file: second-ca.crt\n");
    exporter.Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return Get(port, "/-/healthy", firsts).Status == 0; })) << Log();
    const struct {
        const char* Name;
        TOffer Offer;
        int Status;
    } cases[] = {
        {"TheSecondCasClient", seconds, 200},
        {"TheFirstCasClient", firsts, 0},
        {"TheFirstCasSession", {.Resume = during.Session.get()}, 0},
        {"TheFirstCasSessionAndClient", {.Cert = firsts.Cert, .Resume = during.Session.get()}, 0},
    };
    for (const auto& c : cases) {
        const TTlsAnswer answer = Get(port, "/metrics", c.Offer);
        EXPECT_EQ(answer.Status, c.Status) << c.Name;
        if (c.Status == 200) {
            EXPECT_EQ(SampleOf(answer.Body, "ostrevan_exporter_config_last_reload_successful"), 1.0)
                << answer.Body;
        }
    }
}

// A reload whose client CA cannot be read keeps the CA in effect, and the log says why.
TEST_F(ExporterTls, AReloadWithABrokenClientCaKeepsTheOld) {
    WriteWebConfig(kVerify + "  client_ca_file: ca.crt\n");
    TChild exporter(Args(), LogFile());
    const std::uint16_t port = StartedPort(exporter);
    ASSERT_EQ(Get(port, "/-/healthy", {.Cert = &certs_->Client}).Status, 200);
    const struct {
        const char* Name;
        const char* CaFile;
        const char* Text;  // the file's text; nullptr: no such file
        const char* Says;
    } cases[] = {
        {"NotACertificate", "ca.crt", "not a certificate\n", "holds no certificate in PEM"},
        {"Missing", "gone.crt", nullptr, "client_ca_file: cannot read"},
    };
    std::size_t failed = 0;
    for (const auto& c : cases) {
        if (c.Text != nullptr) {
            std::ofstream(work_.Path / c.CaFile, std::ios::trunc) << c.Text;
        }
        WriteWebConfig(kVerify + "  client_ca_file: " + c.CaFile + "\n");
        exporter.Signal(SIGHUP);
        ++failed;
        ASSERT_TRUE(Eventually([&] { return CountOf(Log(), "reload failed") == failed; }))
            << c.Name << ": " << Log();
        const std::string log = Log();
        const std::string line = log.substr(log.rfind("reload failed"));
        EXPECT_NE(line.find(c.Says), std::string::npos) << c.Name << ": " << line;
        EXPECT_NE(line.find(c.CaFile), std::string::npos) << c.Name << ": " << line;
        const TTlsAnswer answer = Get(port, "/metrics", {.Cert = &certs_->Client});
        EXPECT_EQ(answer.Status, 200) << c.Name;
        EXPECT_EQ(SampleOf(answer.Body, "ostrevan_exporter_config_last_reload_successful"), 0.0)
            << c.Name;
        EXPECT_EQ(Get(port, "/-/healthy", {.Cert = &certs_->SecondsClient}).Status, 0) << c.Name;
    }
}

}  // namespace
