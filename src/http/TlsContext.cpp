// SPDX-License-Identifier: MIT
#include "http/TlsContext.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string_view>

#include "http/TlsNames.h"

namespace {

using TContext = boost::asio::ssl::context;

// The names of a certificate's subjectAltName, and what is shown of a refused one's.
constexpr std::size_t kShownNames = 4;
constexpr std::size_t kShownNameBytes = 64;
// Sessions resumed under this context only: a reload's new context starts anew.
constexpr unsigned char kSessionContext[] = "ostrevan-http";

struct TFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

// OpenSSL's reason for what just failed, its error queue emptied.
std::string Reason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "unknown reason";
}

[[noreturn]] void Fail(const std::string& why) {
    ERR_clear_error();
    throw std::runtime_error(why);
}

TOwned<BIO> Reading(const std::string& text) {
    TOwned<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        Fail("out of memory");
    }
    return bio;
}

// An encrypted key is refused, never asked for at a terminal.
int NoPassword(char*, int, int, void*) {
    return -1;
}

// The chain (the server's certificate first) and its key, which must be the certificate's.
void UseCertificate(SSL_CTX* context, const TWebConfig& config) {
    const TOwned<BIO> chain = Reading(config.CertPem);
    TOwned<X509> leaf(PEM_read_bio_X509_AUX(chain.get(), nullptr, NoPassword, nullptr));
    if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1) {
        Fail("cert_file: " + config.CertFile + " holds no certificate in PEM (" + Reason() + ")");
    }
    SSL_CTX_clear_chain_certs(context);
    while (X509* next = PEM_read_bio_X509(chain.get(), nullptr, NoPassword, nullptr)) {
        if (SSL_CTX_add0_chain_cert(context, next) != 1) {
            X509_free(next);
            Fail("cert_file: " + config.CertFile + ": " + Reason());
        }
    }
    ERR_clear_error();  // the end of the text, as the loop expects
    const TOwned<BIO> keyText = Reading(config.KeyPem);
    const TOwned<EVP_PKEY> key(
        PEM_read_bio_PrivateKey(keyText.get(), nullptr, NoPassword, nullptr));
    if (!key) {
        Fail("key_file: " + config.KeyFile +
             " holds no private key in PEM, or one encrypted with a password (" + Reason() + ")");
    }
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        Fail("key_file: " + config.KeyFile + " is not the key of the certificate in " +
             config.CertFile);
    }
}

void UseVersions(SSL_CTX* context, const TWebConfig& config) {
    // OpenSSL 3 allows TLS 1.0 and 1.1 at its security level 0 alone: a file that asks for
    // them asks for that level, as a Go exporter would take them.
    if (config.MinVersion < TTlsVersion::Tls12) {
        SSL_CTX_set_security_level(context, 0);
    }
    if (SSL_CTX_set_min_proto_version(context, OpenSslVersion(config.MinVersion)) != 1 ||
        SSL_CTX_set_max_proto_version(context, OpenSslVersion(config.MaxVersion)) != 1) {
        Fail("min_version, max_version: " + Reason());
    }
}

// Whether the context offers the suite OpenSSL calls `name`.
bool Offers(SSL_CTX* context, std::string_view name) {
    const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        if (name == SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i))) {
            return true;
        }
    }
    return false;
}

// cipher_suites for TLS 1.2 and below (TLS 1.3's stay OpenSSL's, as in the exporter-toolkit);
// each one named must be there, or the file says what it does not get.
void UseCiphers(SSL_CTX* context, const TWebConfig& config) {
    // The server's order, the default, also over OpenSSL's own list of suites.
    if (config.PreferServerCipherSuites) {
        SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    }
    std::string list;
    for (const std::string& suite : config.CipherSuites) {
        const std::string_view name = OpenSslCipherNamed(suite).value_or("");
        if (!name.empty()) {
            list.append(list.empty() ? "" : ":").append(name);
        }
    }
    if (list.empty()) {
        return;
    }
    SSL_CTX_set_cipher_list(context, list.c_str());
    ERR_clear_error();
    for (const std::string& suite : config.CipherSuites) {
        const std::string_view name = OpenSslCipherNamed(suite).value_or("");
        if (!name.empty() && !Offers(context, name)) {
            Fail("cipher_suites: " + suite + " is not available from this system's OpenSSL");
        }
    }
}

void UseCurves(SSL_CTX* context, const TWebConfig& config) {
    std::string list;
    for (const std::string& curve : config.CurvePreferences) {
        list.append(list.empty() ? "" : ":").append(OpenSslGroupNamed(curve).value_or(""));
    }
    if (!list.empty() && SSL_CTX_set1_groups_list(context, list.c_str()) != 1) {
        Fail("curve_preferences: not available from this system's OpenSSL (" + Reason() + ")");
    }
}

// The certificate is asked for, but what verification says of it is not held against it.
int AcceptAny(int, X509_STORE_CTX*) {
    return 1;
}

// client_auth_type, and client_ca_file as the CA that verifies and whose name clients are told.
void UseClientAuth(SSL_CTX* context, const TWebConfig& config) {
    const TClientAuth type = config.ClientAuth;
    if (!config.ClientCaPem.empty()) {
        const TOwned<BIO> text = Reading(config.ClientCaPem);
        int count = 0;
        while (X509* ca = PEM_read_bio_X509(text.get(), nullptr, NoPassword, nullptr)) {
            const TOwned<X509> owned(ca);
            ++count;
            if (X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca) != 1 ||
                SSL_CTX_add_client_CA(context, ca) != 1) {
                Fail("client_ca_file: " + config.ClientCaFile + ": " + Reason());
            }
        }
        ERR_clear_error();
        if (count == 0) {
            Fail("client_ca_file: " + config.ClientCaFile + " holds no certificate in PEM");
        }
    }
    int mode = AsksForClientCert(type) ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    if (RequiresClientCert(type)) {
        mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }
    SSL_CTX_set_verify(context, mode, VerifiesClientCert(type) ? nullptr : AcceptAny);
}

// One subjectAltName: its kind (GEN_DNS, GEN_IPADD, ...) and its bytes as the certificate holds
// them (an IP address as 4 or 16 bytes).
struct TSan {
    int Type = 0;
    std::string Bytes;
};

std::vector<TSan> SansOf(X509* certificate) {
    std::vector<TSan> found;
    const TOwned<GENERAL_NAMES> sans(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans.get()); ++i) {
        TSan san;
        const auto* value = static_cast<const ASN1_STRING*>(
            GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(sans.get(), i), &san.Type));
        san.Bytes.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                         static_cast<std::size_t>(ASN1_STRING_length(value)));
        found.push_back(std::move(san));
    }
    return found;
}

// "DNS:name" and its kin, shown safely: a client wrote them.
std::string Shown(const TSan& san) {
    if (san.Type == GEN_IPADD) {
        char text[INET6_ADDRSTRLEN] = "?";
        if (san.Bytes.size() == 4 || san.Bytes.size() == 16) {
            ::inet_ntop(san.Bytes.size() == 4 ? AF_INET : AF_INET6, san.Bytes.data(), text,
                        sizeof text);
        }
        return std::string("IP:") + text;
    }
    std::string shown = san.Type == GEN_DNS     ? "DNS:"
                        : san.Type == GEN_EMAIL ? "email:"
                        : san.Type == GEN_URI   ? "URI:"
                                                : "other:";
    for (const char c : std::string_view(san.Bytes).substr(0, kShownNameBytes)) {
        shown += c >= 0x21 && c <= 0x7E ? c : '?';
    }
    return shown;
}

std::string ShownNames(const std::vector<TSan>& sans) {
    std::string names;
    for (std::size_t i = 0; i < sans.size() && i < kShownNames; ++i) {
        names += (i == 0 ? "" : ", ") + Shown(sans[i]);
    }
    if (sans.size() > kShownNames) {
        names += ", ...";
    }
    return names.empty() ? "none" : names;
}

// An IP address's 4 or 16 bytes, as a certificate holds it; none for a text that is no address.
std::optional<std::string> AddressBytes(const std::string& text) {
    unsigned char bytes[16] = {};
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), 4);
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), 16);
    }
    return std::nullopt;
}

// Whether one of the certificate's names is one of client_allowed_sans, exactly: a DNS name, an
// e-mail address or a URI as written, an IP address by its bytes (so ::1 and 0::1 are one).
bool Allowed(const std::vector<TSan>& sans, const std::vector<std::string>& allowed) {
    for (const std::string& entry : allowed) {
        const std::optional<std::string> address = AddressBytes(entry);
        for (const TSan& san : sans) {
            const bool text = san.Type == GEN_DNS || san.Type == GEN_EMAIL || san.Type == GEN_URI;
            if ((text && san.Bytes == entry) ||
                (san.Type == GEN_IPADD && address && san.Bytes == *address)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

TTlsContext::TTlsContext(const TWebConfig& config)
    : context_(TContext::tls_server), clientAuth_(config.ClientAuth) {
    SSL_CTX* context = context_.native_handle();
    SSL_CTX_set_default_passwd_cb(context, NoPassword);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    UseCertificate(context, config);
    UseVersions(context, config);
    UseCiphers(context, config);
    UseCurves(context, config);
    UseClientAuth(context, config);
    allowedSans_ = config.ClientAllowedSans;
}

boost::asio::ssl::context& TTlsContext::Context() {
    return context_;
}

std::optional<std::string> TTlsContext::RefusePeer(SSL* ssl) const {
    if (!AsksForClientCert(clientAuth_)) {
        return std::nullopt;
    }
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (peer == nullptr) {
        if (RequiresClientCert(clientAuth_)) {
            return "no client certificate (client_auth_type " +
                   std::string(ClientAuthName(clientAuth_)) + ")";
        }
        if (!allowedSans_.empty()) {
            return std::string("no client certificate to hold one of client_allowed_sans");
        }
        return std::nullopt;
    }
    if (VerifiesClientCert(clientAuth_)) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            return std::string("the client certificate is not verified by client_ca_file: ") +
                   X509_verify_cert_error_string(verified);
        }
    }
    if (!allowedSans_.empty()) {
        const std::vector<TSan> sans = SansOf(peer);
        if (!Allowed(sans, allowedSans_)) {
            return "the client certificate holds none of client_allowed_sans (it names " +
                   ShownNames(sans) + ")";
        }
    }
    return std::nullopt;
}
