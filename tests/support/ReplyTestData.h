// SPDX-License-Identifier: MIT
#pragma once

#include <fstream>
#include <iterator>
#include <string>

// A reply file of the corpus in tests/replies.
inline std::string ReadReplyFile(const std::string& name) {
    std::ifstream file(std::string(OSTREVAN_REPLIES_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The bytes of a string literal, embedded zeros included (without the literal's own final zero).
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}
