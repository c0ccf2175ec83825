// SPDX-License-Identifier: MIT
#include "util/BlockArena.h"

#include <cstring>
#include <new>

std::shared_ptr<const char> TBlockArena::Keep(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    if (bytes.size() > blockBytes_ / 4) {
        const std::shared_ptr<char[]> own = std::make_shared_for_overwrite<char[]>(bytes.size());
        std::memcpy(own.get(), bytes.data(), bytes.size());
        return {own, own.get()};
    }
    Reserve(bytes.size());
    char* at = static_cast<char*>(Carve(block_, bytes.size(), 1));
    std::memcpy(at, bytes.data(), bytes.size());
    return {block_, at};
}

void TBlockArena::Reserve(std::size_t bytes) {
    if (!block_ || used_ + bytes > blockBytes_) {
        block_ = std::make_shared_for_overwrite<char[]>(blockBytes_);
        used_ = 0;
    }
}

void* TBlockArena::Carve(const std::shared_ptr<char[]>& block, std::size_t bytes,
                         std::size_t align) {
    void* at = block_.get() + used_;
    std::size_t space = blockBytes_ - used_;
    if (block != block_ || std::align(align, bytes, at, space) == nullptr) {
        throw std::bad_alloc();
    }
    used_ = blockBytes_ - space + bytes;
    return at;
}
