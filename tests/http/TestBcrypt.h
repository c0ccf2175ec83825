// SPDX-License-Identifier: MIT
#pragma once

#include <crypt.h>

#include <memory>
#include <string>

// A bcrypt hash of `password` made now, at cost 4 (the least bcrypt takes): the tests check
// the comparison, not the cost.
inline std::string TestBcrypt(const std::string& password) {
    auto data = std::make_unique<crypt_data>();
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!::crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt, sizeof salt)) {
        return {};
    }
    const char* hash = ::crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
    return hash ? hash : "";
}
