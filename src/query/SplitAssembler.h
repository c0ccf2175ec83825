// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reassembly of replies that come as fragments ("FE FF FF FF" datagrams), in either layout of
// Valve's server query protocol:
//   Source:     FE FF FF FF  id(4 LE)  total(1)  number(1)  [split size(2 LE)]  payload
//               (id's top bit set: bzip2; fragment 0 then carries size(4 LE) crc32(4 LE) first)
//   GoldSource: FE FF FF FF  id(4 LE)  number<<4 | total(1)                     payload
// Fragments may come in any order, twice, or interleaved with those of another answer. The joined
// payload is a single-datagram reply, starting with its own FF FF FF FF and type byte.

inline constexpr std::size_t kMaxJoinedReply = 1024 * 1024;

// The bytes of unfinished answers that many assemblers hold together (a batch's servers): each
// assembler adds and takes back its own, and their owner keeps the sum under its bound.
struct TSplitBudget {
    std::size_t Held = 0;
};

enum class TSplitStatus {
    Pending,   // taken, or a repeat (ignored); the answer is not whole yet, or was already
    Complete,  // an answer is whole: TakeReply() gives it
    // Not understood, and dropped: a malformed fragment (the rest of its answer is kept), or an
    // answer beyond a bound or with bad bzip2 data or CRC (the whole answer).
    Invalid,
};

// Why an answer could not be read, where the fragments say: for the question's cause of failure.
enum class TSplitFault {
    None,
    HeaderShort,  // a fragment numbered 0 too short to hold the reply's header: no layout to read
    Decompress,   // a compressed answer whose bzip2 stream did not give the declared bytes
    Checksum,     // a compressed answer that decompressed to bytes of another CRC-32
};

class TSplitAssembler {
public:
    // `budget`, when given, is charged with the bytes this assembler holds; `maxDecompressions`
    // is how many compressed answers it decompresses before it drops any more at their first
    // fragment, unread.
    explicit TSplitAssembler(TSplitBudget* budget = nullptr,
                             int maxDecompressions = kUnlimitedDecompressions);
    ~TSplitAssembler();
    TSplitAssembler(TSplitAssembler&&) noexcept;
    TSplitAssembler& operator=(TSplitAssembler&&) noexcept;

    // One datagram that starts with FE FF FF FF.
    TSplitStatus Add(std::string_view datagram);
    // The joined (and, where compressed, decompressed) reply of the answer that just completed.
    std::string TakeReply();
    // Whether fragments of an unfinished answer are held, and how many bytes of them.
    bool HasPending() const;
    std::size_t HeldBytes() const { return held_; }
    // Drops the oldest unfinished answer (its late fragments are then ignored).
    void DropOldest();
    void Clear();
    // The latest fault seen since the last Clear(), where one was.
    TSplitFault Fault() const { return fault_; }

    // Answers held at once; a fragment of one more drops the oldest.
    static constexpr std::size_t kMaxAnswers = 4;
    static constexpr int kUnlimitedDecompressions = -1;

private:
    struct TAnswer;
    // An answer that completed or was dropped: its late fragments are not a new answer.
    struct TClosed {
        std::uint32_t Id = 0;
        bool Completed = false;
    };
    TSplitStatus Take(std::string_view datagram);
    TSplitStatus Finish(std::size_t index);
    void Close(std::size_t index, bool completed);
    void Recount();

    TSplitBudget* budget_ = nullptr;
    int decompressionsLeft_ = kUnlimitedDecompressions;
    std::size_t held_ = 0;
    TSplitFault fault_ = TSplitFault::None;

    std::vector<TAnswer> answers_;  // oldest first
    std::vector<TClosed> closed_;   // the latest few, oldest first
    std::string complete_;
};
