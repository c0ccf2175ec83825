// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

// Certificates made at test time with OpenSSL, in PEM: a CA of the test's own and what it signs.
// Every key is EC P-256, so that making them takes a moment.

struct TTestPair {
    std::string CertPem;
    std::string KeyPem;
};

class TTestCa {
public:
    explicit TTestCa(const std::string& name);
    ~TTestCa();
    TTestCa(const TTestCa&) = delete;
    TTestCa& operator=(const TTestCa&) = delete;

    const std::string& CertPem() const { return pem_; }
    // A certificate for `name`, its subjectAltNames in OpenSSL's words ("DNS:a.example",
    // "IP:127.0.0.1", "email:a@example.org", "URI:spiffe://a"), signed by this CA.
    TTestPair Issue(const std::string& name, const std::vector<std::string>& sans = {}) const;

    struct TKeys;

private:
    std::unique_ptr<TKeys> keys_;
    std::string pem_;
};

// The key of `pair` again, encrypted with `password`: a key no server can read unasked.
std::string EncryptedKey(const TTestPair& pair, const std::string& password);
