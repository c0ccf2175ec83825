// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

#include "http/WebConfig.h"

// The TLS words of the web configuration, spelled as Prometheus's exporter-toolkit spells them
// (Go's crypto/tls names), and what OpenSSL calls the same. Each reader answers none for a word
// it does not know; the lists say which words are known, for the error that names them.

std::optional<TTlsVersion> TlsVersionNamed(std::string_view name);
std::string_view TlsVersionName(TTlsVersion version);
inline constexpr std::string_view kTlsVersionNames = "TLS10, TLS11, TLS12, TLS13";
// TLS1_2_VERSION and its kin, for SSL_CTX_set_min_proto_version.
int OpenSslVersion(TTlsVersion version);

// A cipher suite of TLS 1.2 and below by its IANA name (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256),
// as OpenSSL names it (ECDHE-RSA-AES128-GCM-SHA256). A TLS 1.3 suite is known and answers "":
// as in the exporter-toolkit, TLS 1.3's suites are not chosen by the configuration.
std::optional<std::string_view> OpenSslCipherNamed(std::string_view name);

// A curve of curve_preferences (X25519, CurveP256, CurveP384, CurveP521) as an OpenSSL group.
std::optional<std::string_view> OpenSslGroupNamed(std::string_view name);
inline constexpr std::string_view kCurveNames = "X25519, CurveP256, CurveP384, CurveP521";

std::optional<TClientAuth> ClientAuthNamed(std::string_view name);
std::string_view ClientAuthName(TClientAuth type);
inline constexpr std::string_view kClientAuthNames =
    "NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
    "RequireAndVerifyClientCert";
// Whether the type asks for a certificate at all, insists on one, checks it against the CA.
bool AsksForClientCert(TClientAuth type);
bool RequiresClientCert(TClientAuth type);
bool VerifiesClientCert(TClientAuth type);
