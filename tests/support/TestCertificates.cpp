// SPDX-License-Identifier: MIT
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

// The overload is picked by pointer type, so one deleter serves all three aliases below, and each
// handle is freed even when Require throws.
struct TFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree>;
using TCert = std::unique_ptr<X509, TFree>;
using TBio = std::unique_ptr<BIO, TFree>;

void Require(bool done, const char* what) {
    if (!done) {
        throw std::runtime_error(std::string("making a test certificate: ") + what);
    }
}

std::string TextOf(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before the caller
    // frees the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string CertText(X509* certificate) {
    const TBio bio(BIO_new(BIO_s_mem()));
    Require(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
    return TextOf(bio.get());
}

std::string KeyText(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr,
                    const std::string& password = "") {
    const TBio bio(BIO_new(BIO_s_mem()));
    // Without a cipher the password pointer is null and the key is written unencrypted.
    Require(
        PEM_write_bio_PrivateKey(
            bio.get(), key, cipher,
            cipher ? reinterpret_cast<unsigned char*>(const_cast<char*>(password.data())) : nullptr,
            static_cast<int>(password.size()), nullptr, nullptr) == 1,
        "PEM key");
    return TextOf(bio.get());
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A certificate for `name` with `key`, signed by `issuerKey` (`issuer` none: by itself).
TCert MakeCert(const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
               const std::vector<std::string>& sans) {
    static long serial = 1;
    TCert certificate(X509_new());
    X509* made = certificate.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(made, 2);
    // Incremented before use, so the first certificate gets serial 2 and the next one 3.
    ASN1_INTEGER_set(X509_get_serialNumber(made), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(made), -60);
    X509_gmtime_adj(X509_getm_notAfter(made), 24 * 3600);
    X509_set_pubkey(made, key);
    X509_NAME* subject = X509_get_subject_name(made);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Copies the name as it stands, so for a self-signed certificate the CN must already be in the
    // subject.
    X509_set_issuer_name(made, issuer ? X509_get_subject_name(issuer) : subject);
    X509* signer = issuer ? issuer : made;
    AddExtension(made, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    // "hash" derives the identifier from the certificate's public key, which therefore has to be
    // set earlier.
    AddExtension(made, signer, NID_subject_key_identifier, "hash");
    if (ca) {
        AddExtension(made, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    std::string names;
    for (const std::string& san : sans) {
        names += (names.empty() ? "" : ",") + san;
    }
    if (!names.empty()) {
        AddExtension(made, signer, NID_subject_alt_name, names);
    }
    // Signing comes last because the signature covers every field above. Success returns the
    // signature's size, hence the test for more than 0.
    Require(X509_sign(made, issuerKey, EVP_sha256()) > 0, "sign");
    return certificate;
}

}  // namespace

struct TTestCa::TKeys {
    TKey Key;
    TCert Cert;
};

TTestCa::TTestCa(const std::string& name) : keys_(std::make_unique<TKeys>()) {
    keys_->Key.reset(EVP_EC_gen("P-256"));
    Require(keys_->Key != nullptr, "EC key");
    // No issuer and its own key as the signing key make this a self-signed root.
    keys_->Cert = MakeCert(name, keys_->Key.get(), nullptr, keys_->Key.get(), true, {});
    pem_ = CertText(keys_->Cert.get());
}

// Defined here, where TKeys is complete, as destroying keys_ needs its full type.
TTestCa::~TTestCa() = default;

// Each call generates a fresh key and signs its certificate with the CA's key; the returned
// private key is unencrypted PEM.
TTestPair TTestCa::Issue(const std::string& name, const std::vector<std::string>& sans) const {
    const TKey key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "EC key");
    const TCert certificate =
        MakeCert(name, key.get(), keys_->Cert.get(), keys_->Key.get(), false, sans);
    return {CertText(certificate.get()), KeyText(key.get())};
}

// Parses the pair's unencrypted key and writes it again under AES-128-CBC with the password; the
// pair itself stays unchanged.
std::string EncryptedKey(const TTestPair& pair, const std::string& password) {
    const TBio bio(BIO_new_mem_buf(pair.KeyPem.data(), static_cast<int>(pair.KeyPem.size())));
    const TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Require(key != nullptr, "read key");
    return KeyText(key.get(), EVP_aes_128_cbc(), password);
}
