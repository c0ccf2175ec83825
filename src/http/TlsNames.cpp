// SPDX-License-Identifier: MIT
#include "http/TlsNames.h"

#include <openssl/ssl.h>

namespace {

// Translates configuration words to enum values or OpenSSL names, and enum values back to words,
// by linear search or index in constant tables. Find serves the pairs of suites and curves;
// IndexOf serves the version and client-auth lists, where a word's position is its enum value.
// Matching is exact, case included, and an unknown word gives nullopt. The predicates at the end
// split a client-auth type into separate questions for the code that sets up or checks a
// connection. Nothing here changes state, and the returned views point at string literals.
struct TNamePair {
    std::string_view Name;
    std::string_view OpenSsl;
};

// The suites Go's crypto/tls knows (tls.CipherSuites and tls.InsecureCipherSuites), with the
// names Go had for the two ChaCha20 suites before its 1.16. Whether this OpenSSL still offers
// one (RC4 is gone from OpenSSL 3) is asked when the context is made.
constexpr TNamePair kCipherSuites[] = {
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA"},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA"},
    {"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    {"TLS_AES_128_GCM_SHA256", ""},
    {"TLS_AES_256_GCM_SHA384", ""},
    {"TLS_CHACHA20_POLY1305_SHA256", ""},
};

// Left, the configuration's word; right, the name that goes into OpenSSL's group list: CurveP256
// becomes P-256.
constexpr TNamePair kCurves[] = {
    {"X25519", "X25519"},
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
};

// The order must be that of TTlsVersion's enumerators, since the code casts between index and enum
// both ways: TLS12 is at index 2, so it reads as static_cast<TTlsVersion>(2). Reordering the words
// alone would silently select other versions.
constexpr std::string_view kVersions[] = {"TLS10", "TLS11", "TLS12", "TLS13"};

// Indexed by TClientAuth in the same way, so a new type needs its word at the matching position.
constexpr std::string_view kClientAuths[] = {
    "NoClientCert",
    "RequestClientCert",
    "RequireAnyClientCert",
    "VerifyClientCertIfGiven",
    "RequireAndVerifyClientCert",
};

// A found pair may have an empty OpenSsl, which is a different answer from nullopt: callers must
// test the optional to learn whether the word is known, and the text to learn whether there is a
// name to pass on.
template <std::size_t N>
std::optional<std::string_view> Find(const TNamePair (&table)[N], std::string_view name) {
    for (const TNamePair& pair : table) {
        if (pair.Name == name) {
            return pair.OpenSsl;
        }
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::size_t> IndexOf(const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TTlsVersion> TlsVersionNamed(std::string_view name) {
    const std::optional<std::size_t> index = IndexOf(kVersions, name);
    return index ? std::optional(static_cast<TTlsVersion>(*index)) : std::nullopt;
}

std::string_view TlsVersionName(TTlsVersion version) {
    // The index is not checked: version must be one of the named enumerators.
    return kVersions[static_cast<std::size_t>(version)];
}

int OpenSslVersion(TTlsVersion version) {
    switch (version) {
        case TTlsVersion::Tls10:
            return TLS1_VERSION;
        case TTlsVersion::Tls11:
            return TLS1_1_VERSION;
        case TTlsVersion::Tls12:
            return TLS1_2_VERSION;
        case TTlsVersion::Tls13:
            // Leaves the switch for the return below, which gives the function a result on every
            // path.
            break;
    }
    return TLS1_3_VERSION;
}

std::optional<std::string_view> OpenSslCipherNamed(std::string_view name) {
    return Find(kCipherSuites, name);
}

std::optional<std::string_view> OpenSslGroupNamed(std::string_view name) {
    return Find(kCurves, name);
}

std::optional<TClientAuth> ClientAuthNamed(std::string_view name) {
    const std::optional<std::size_t> index = IndexOf(kClientAuths, name);
    return index ? std::optional(static_cast<TClientAuth>(*index)) : std::nullopt;
}

std::string_view ClientAuthName(TClientAuth type) {
    return kClientAuths[static_cast<std::size_t>(type)];
}

bool AsksForClientCert(TClientAuth type) {
    return type != TClientAuth::NoClientCert;
}

// RequestClientCert and VerifyClientCertIfGiven ask too, but let a client come without one.
bool RequiresClientCert(TClientAuth type) {
    return type == TClientAuth::RequireAnyClientCert ||
           type == TClientAuth::RequireAndVerifyClientCert;
}

// Independent of RequiresClientCert: VerifyClientCertIfGiven checks a certificate but does not
// demand one, while RequireAnyClientCert demands one but does not check it against the CA.
bool VerifiesClientCert(TClientAuth type) {
    return type == TClientAuth::VerifyClientCertIfGiven ||
           type == TClientAuth::RequireAndVerifyClientCert;
}
