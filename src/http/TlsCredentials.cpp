// SPDX-License-Identifier: MIT
#include "http/TlsCredentials.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Parses a PEM certificate chain and its key into GnuTLS objects and hands them to handshakes
// through a callback. The constructor checks and loads one pair, MakeCurrent publishes it, and
// Retrieve lends the published pair's pointers to the session that asks. gMutex guards gCurrent
// and gKept; until a first MakeCurrent, a handshake finds no certificate.
constexpr unsigned kMaxChain = 16;

std::mutex gMutex;
std::shared_ptr<TTlsCredentials> gCurrent;
// Every one that was current, alive until the end (sessions may hold them).
std::vector<std::shared_ptr<TTlsCredentials>> gKept;

// GnuTLS wants a non-const pointer, hence the cast. Nothing is copied, so text must outlive the
// datum.
gnutls_datum_t Datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned>(text.size())};
}

}  // namespace

struct TTlsCredentials::TImpl {
    gnutls_pcert_st Chain[kMaxChain]{};
    unsigned Count = 0;
    gnutls_privkey_t Key = nullptr;

    // Runs also when the constructor throws, as impl_ is complete by then. Count stays 0 until the
    // chain has loaded, so only filled entries are released.
    ~TImpl() {
        for (unsigned i = 0; i < Count; ++i) {
            gnutls_pcert_deinit(&Chain[i]);
        }
        if (Key) {
            gnutls_privkey_deinit(Key);
        }
    }

    static int Retrieve(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*,
                        int, gnutls_pcert_st** chain, unsigned* count, gnutls_privkey_t* key) {
        const std::lock_guard lock(gMutex);
        if (!gCurrent) {
            return -1;
        }
        // The caller gets pointers into impl, not copies; they stay valid after the lock is
        // released because gKept holds the owner.
        TImpl& impl = *gCurrent->impl_;
        *chain = impl.Chain;
        *count = impl.Count;
        *key = impl.Key;
        return 0;
    }
};

TTlsCredentials::TTlsCredentials(const std::string& certPem, const std::string& keyPem)
    : impl_(std::make_unique<TImpl>()) {
    // The pair as a whole first: GnuTLS says here when the key is not the certificate's.
    gnutls_certificate_credentials_t check = nullptr;
    gnutls_certificate_allocate_credentials(&check);
    const gnutls_datum_t cert = Datum(certPem);
    const gnutls_datum_t key = Datum(keyPem);
    const int pair =
        gnutls_certificate_set_x509_key_mem2(check, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    gnutls_certificate_free_credentials(check);
    if (pair < 0) {
        throw std::runtime_error(std::string("the certificate and key do not make a pair: ") +
                                 gnutls_strerror(pair));
    }
    // In, the room in Chain; out, the number of certificates read.
    unsigned count = kMaxChain;
    const int chain =
        gnutls_pcert_list_import_x509_raw(impl_->Chain, &count, &cert, GNUTLS_X509_FMT_PEM, 0);
    if (chain < 0 || count == 0) {
        throw std::runtime_error(std::string("cannot read the certificate: ") +
                                 gnutls_strerror(chain));
    }
    impl_->Count = count;
    gnutls_privkey_init(&impl_->Key);
    const int read =
        gnutls_privkey_import_x509_raw(impl_->Key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (read < 0) {
        throw std::runtime_error(std::string("cannot read the key: ") + gnutls_strerror(read));
    }
}

TTlsCredentials::~TTlsCredentials() = default;

void TTlsCredentials::MakeCurrent(std::shared_ptr<TTlsCredentials> credentials) {
    const std::lock_guard lock(gMutex);
    // Null is accepted and leaves no pair current, so Retrieve then answers -1. Otherwise gKept
    // takes its copy first, since the move below empties credentials.
    if (credentials) {
        gKept.push_back(credentials);
    }
    gCurrent = std::move(credentials);
}

void* TTlsCredentials::Callback() {
    // The typed pointer lets the compiler check Retrieve's signature, which the cast to void*
    // would hide.
    gnutls_certificate_retrieve_function2* callback = &TImpl::Retrieve;
    return reinterpret_cast<void*>(callback);
}
