// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

// What a batch hands out for every answered server, dozens at a time from one heap block: the bytes
// of each answer and each finished server's outcome. Everything carved from a block shares its
// ownership, so the block lives while anything in it does and goes with the last of them, on
// whichever thread lets go of it (the writer's, mostly). Carving is for one thread, the batch's.
class TBlockArena {
public:
    // Blocks of `blockBytes`: a batch of few servers takes small ones.
    explicit TBlockArena(std::size_t blockBytes) : blockBytes_(blockBytes) {}

    // A copy of `bytes` in the current block, or in a block of its own when it would take more
    // than a quarter of one (a long list of rules).
    std::shared_ptr<const char> Keep(std::string_view bytes);

    // A T made from `args` in the current block, its shared counts beside it (on the heap, should
    // it not fit a block).
    template <class T, class... TArgs>
    std::shared_ptr<const T> Make(TArgs&&... args) {
        const std::size_t bytes = sizeof(T) + alignof(T) + kCountsBytes;
        if (bytes > blockBytes_) {
            return std::make_shared<const T>(std::forward<TArgs>(args)...);
        }
        Reserve(bytes);
        return std::allocate_shared<T>(TAllocator<T>(this), std::forward<TArgs>(args)...);
    }

private:
    // What std::allocate_shared keeps beside the object: its counts, a table pointer and a copy
    // of the allocator. Allocating throws std::bad_alloc should it ever need more.
    static constexpr std::size_t kCountsBytes = 64;

    // Carves from the block it was made on; frees nothing itself: the block goes with the last
    // copy of its pointer, and the copy that std::allocate_shared keeps is one.
    template <class T>
    struct TAllocator {
        using value_type = T;
        explicit TAllocator(TBlockArena* arena) : Arena(arena), Block(arena->block_) {}
        template <class U>
        explicit TAllocator(const TAllocator<U>& other) : Arena(other.Arena), Block(other.Block) {}
        T* allocate(std::size_t count) {
            return static_cast<T*>(Arena->Carve(Block, count * sizeof(T), alignof(T)));
        }
        void deallocate(T* /*unused*/, std::size_t /*unused*/) noexcept {}
        template <class U>
        bool operator==(const TAllocator<U>& other) const {
            return Block == other.Block;
        }

        TBlockArena* Arena;  // used only while Make runs
        std::shared_ptr<char[]> Block;
    };

    // Room for `bytes` more in the current block: a new block when there is not.
    void Reserve(std::size_t bytes);
    // `bytes` at `align` from `block`, which must be the current one with room for them.
    void* Carve(const std::shared_ptr<char[]>& block, std::size_t bytes, std::size_t align);

    std::size_t blockBytes_;
    std::shared_ptr<char[]> block_;
    std::size_t used_ = 0;
};
