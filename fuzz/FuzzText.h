// SPDX-License-Identifier: MIT
#pragma once

// What the harnesses of the text readers share: the fuzzer's bytes as the text a user, a file or
// a client hands the reader, and the check that aborts on a broken rule.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

inline std::string_view FuzzText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}
