// SPDX-License-Identifier: MIT
#include "query/SplitAssembler.h"

#include <array>
#include <optional>
#include <utility>

#ifdef _WIN32
// bzlib.h brings in windows.h there.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#endif
#include <bzlib.h>

#include "query/ByteReader.h"
#ifndef _WIN32
#include "util/LazyLibrary.h"
#endif

namespace {

constexpr std::string_view kSplitHeader{"\xFE\xFF\xFF\xFF", 4};
constexpr std::string_view kReplyHeader{"\xFF\xFF\xFF\xFF", 4};
constexpr std::string_view kBzip2Magic{"BZh", 3};
constexpr std::uint32_t kCompressedBit = 0x80000000u;
// The total is one byte.
constexpr std::size_t kMaxFragments = 255;
// Answers remembered as completed or dropped.
constexpr std::size_t kMaxClosed = 8;

enum class TLayout {
    Unknown,       // fragment 0 has not come yet
    Source,        // with the 16-bit split size
    SourceNoSize,  // a few very old Source builds leave the split size out
    GoldSource,
};

// What the reader has not read yet.
std::string_view Rest(std::string_view bytes, const TByteReader& reader) {
    return bytes.substr(bytes.size() - reader.Remaining());
}

struct TFragment {
    std::uint8_t Total = 0;
    std::uint8_t Number = 0;
    std::string_view Payload;
};

// The fragment header after the answer id, in a known layout:
//   Source:        total(1)  number(1)  split size(2 LE)  payload
//   SourceNoSize:  total(1)  number(1)                    payload
//   GoldSource:    number<<4 | total(1)                   payload
std::optional<TFragment> ReadFragment(std::string_view rest, TLayout layout) {
    TByteReader reader(rest);
    TFragment fragment;
    if (layout == TLayout::GoldSource) {
        std::uint8_t packed = 0;
        if (!reader.ReadByte(packed)) {
            return std::nullopt;
        }
        fragment.Number = static_cast<std::uint8_t>(packed >> 4);
        fragment.Total = static_cast<std::uint8_t>(packed & 0x0F);
    } else {
        std::uint16_t splitSize = 0;
        if (!reader.ReadByte(fragment.Total) || !reader.ReadByte(fragment.Number) ||
            (layout == TLayout::Source && !reader.ReadUInt16LE(splitSize))) {
            return std::nullopt;
        }
        // The split size is only the server's limit per fragment: nothing to check it against.
    }
    if (fragment.Total == 0 || fragment.Number >= fragment.Total) {
        return std::nullopt;
    }
    fragment.Payload = Rest(rest, reader);
    return fragment;
}

struct TFirstFragment {
    TLayout Layout = TLayout::Unknown;
    bool Compressed = false;
};

// Fragment 0 alone carries the joined reply's FF FF FF FF header (or, compressed, the bzip2
// stream's "BZh" after the decompressed size and CRC), and where it stands tells the layout:
//   Source:        total  00  size size  FF FF FF FF ...
//   SourceNoSize:  total  00             FF FF FF FF ...
//   GoldSource:    0total                FF FF FF FF ...
//   Source, compressed:        total  00  size size  dsize(4)  crc(4)  B Z h ...
//   SourceNoSize, compressed:  total  00             dsize(4)  crc(4)  B Z h ...
// The plain patterns exclude each other for any split size below FFFF; under an id with the
// compressed bit the compressed ones are tried first.
std::optional<TFirstFragment> ReadFirstLayout(std::string_view rest, std::uint32_t id) {
    const auto at = [rest](std::size_t offset, std::string_view what) {
        return rest.size() >= offset + what.size() && rest.substr(offset, what.size()) == what;
    };
    if (rest.size() < 2) {
        return std::nullopt;
    }
    const bool sourceNumberZero = rest[1] == '\0';
    // Compressed first: a declared size of FF FF FF FF would look like a plain reply's header.
    if ((id & kCompressedBit) != 0 && sourceNumberZero) {
        if (at(12, kBzip2Magic)) {
            return TFirstFragment{TLayout::Source, true};
        }
        if (at(10, kBzip2Magic)) {
            return TFirstFragment{TLayout::SourceNoSize, true};
        }
    }
    if (sourceNumberZero && at(4, kReplyHeader)) {
        return TFirstFragment{TLayout::Source, false};
    }
    if (sourceNumberZero && at(2, kReplyHeader)) {
        return TFirstFragment{TLayout::SourceNoSize, false};
    }
    if ((static_cast<std::uint8_t>(rest[0]) & 0xF0) == 0 && at(1, kReplyHeader)) {
        return TFirstFragment{TLayout::GoldSource, false};
    }
    return std::nullopt;
}

// The standard CRC-32 (reflected polynomial EDB88320, as zlib's crc32), table-driven.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc = kCrcTable[(crc ^ static_cast<std::uint8_t>(c)) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// The joined payload of a compressed answer:
//   decompressed size(4 LE)  crc32 of the decompressed bytes(4 LE)  bzip2 stream
// The stream must decompress to exactly the declared size, which may not pass kMaxJoinedReply.
std::optional<std::string> Decompress(std::string_view joined, TSplitFault& fault) {
    fault = TSplitFault::Decompress;
    TByteReader reader(joined);
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    if (!reader.ReadUInt32LE(size) || !reader.ReadUInt32LE(crc) || size > kMaxJoinedReply) {
        return std::nullopt;
    }
    const std::string_view stream = Rest(joined, reader);
    // One byte of room beyond the declared size, so that a stream longer than declared shows.
    std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
    unsigned int produced = size + 1;
#ifdef _WIN32
    const auto decompress = &BZ2_bzBuffToBuffDecompress;  // linked in
#else
    static const auto decompress = LazyFunction<decltype(&BZ2_bzBuffToBuffDecompress)>(
        "libbz2.so.1.0", "BZ2_bzBuffToBuffDecompress");
    if (decompress == nullptr) {
        return std::nullopt;
    }
#endif
    // bzlib takes non-const pointers and unsigned int lengths; it does not write the source.
    const int result = decompress(buffer.data(), &produced, const_cast<char*>(stream.data()),
                                  static_cast<unsigned int>(stream.size()), 0, 0);
    if (result != BZ_OK || produced != size) {
        return std::nullopt;
    }
    buffer.resize(size);
    if (Crc32(buffer) != crc) {
        fault = TSplitFault::Checksum;
        return std::nullopt;
    }
    fault = TSplitFault::None;
    return buffer;
}

// A fragment that no layout's fragment 0 matched, yet numbered 0 in one of them and too short
// to hold what that fragment 0 carries (the reply's FF FF FF FF and type byte after its header):
//   Source:      total  00  size size  FF FF FF FF type    (9 bytes)
//   compressed:  total  00  size size  dsize(4)  crc(4)  B Z h    (15 bytes)
//   GoldSource:  0total                FF FF FF FF type    (6 bytes)
bool IsShortFirstFragment(std::string_view rest, std::uint32_t id) {
    if (rest.size() < 2) {
        return rest.size() == 1 && (static_cast<std::uint8_t>(rest[0]) & 0xF0) == 0;
    }
    const std::size_t needed = (id & kCompressedBit) != 0 ? 15 : 9;
    const bool source = rest[0] != '\0' && rest[1] == '\0' && rest.size() < needed;
    const bool gold = (static_cast<std::uint8_t>(rest[0]) & 0xF0) == 0 && rest.size() < 6 &&
                      kReplyHeader.starts_with(rest.substr(1));
    return source || gold;
}

}  // namespace

struct TSplitAssembler::TAnswer {
    std::uint32_t Id = 0;
    TLayout Layout = TLayout::Unknown;
    bool Compressed = false;
    std::uint8_t Total = 0;
    // Until fragment 0 tells the layout: all that follows the answer id, of each fragment.
    std::vector<std::string> Raw;
    // Once it has: each fragment's payload by its number, and which have come.
    std::vector<std::string> Payloads;
    std::vector<bool> Have;
    std::size_t Count = 0;  // fragments held, raw or placed
    std::size_t Held = 0;   // their bytes

    enum class TTaken { Taken, Repeat, Malformed, Bound };

    // A fragment of this answer, whose layout is known.
    TTaken Place(std::string_view rest) {
        const std::optional<TFragment> fragment = ReadFragment(rest, Layout);
        if (!fragment || fragment->Total != Total) {
            return TTaken::Malformed;
        }
        if (Have[fragment->Number]) {
            // A repeat; one with other bytes is no better than the first.
            return TTaken::Repeat;
        }
        if (fragment->Payload.size() > kMaxJoinedReply - Held) {
            return TTaken::Bound;
        }
        Payloads[fragment->Number] = std::string(fragment->Payload);
        Have[fragment->Number] = true;
        ++Count;
        Held += fragment->Payload.size();
        return TTaken::Taken;
    }

    // Before fragment 0: keeps the bytes as they came, within the same bounds.
    TTaken Keep(std::string_view rest) {
        for (const std::string& raw : Raw) {
            if (raw == rest) {
                return TTaken::Repeat;
            }
        }
        if (Count == kMaxFragments || rest.size() > kMaxJoinedReply - Held) {
            return TTaken::Bound;
        }
        Raw.emplace_back(rest);
        ++Count;
        Held += rest.size();
        return TTaken::Taken;
    }

    // Fragment 0 has shown the layout: sets the answer up and places the fragments kept so far.
    // Kept ones that do not fit the layout are dropped as malformed.
    TTaken Start(const TFirstFragment& first, std::string_view rest) {
        const std::optional<TFragment> fragment = ReadFragment(rest, first.Layout);
        if (!fragment) {
            return TTaken::Malformed;
        }
        Layout = first.Layout;
        Compressed = first.Compressed;
        Total = fragment->Total;
        Payloads.assign(Total, std::string());
        Have.assign(Total, false);
        Count = 0;
        Held = 0;
        std::vector<std::string> kept = std::move(Raw);
        Raw.clear();
        if (Place(rest) != TTaken::Taken) {
            return TTaken::Malformed;
        }
        for (const std::string& raw : kept) {
            // A misfit is dropped alone; passing the bound drops the answer.
            if (Place(raw) == TTaken::Bound) {
                return TTaken::Bound;
            }
        }
        return TTaken::Taken;
    }

    bool Whole() const { return Layout != TLayout::Unknown && Count == Total; }
};

TSplitAssembler::TSplitAssembler(TSplitBudget* budget, int maxDecompressions)
    : budget_(budget), decompressionsLeft_(maxDecompressions) {}
TSplitAssembler::~TSplitAssembler() {
    Clear();
}
// A moved-from assembler holds nothing and charges no budget any more.
TSplitAssembler::TSplitAssembler(TSplitAssembler&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      decompressionsLeft_(other.decompressionsLeft_),
      held_(std::exchange(other.held_, 0)),
      fault_(other.fault_),
      answers_(std::move(other.answers_)),
      closed_(std::move(other.closed_)),
      complete_(std::move(other.complete_)) {
    other.answers_.clear();
}

TSplitAssembler& TSplitAssembler::operator=(TSplitAssembler&& other) noexcept {
    if (this != &other) {
        Clear();
        budget_ = std::exchange(other.budget_, nullptr);
        decompressionsLeft_ = other.decompressionsLeft_;
        held_ = std::exchange(other.held_, 0);
        fault_ = other.fault_;
        answers_ = std::move(other.answers_);
        closed_ = std::move(other.closed_);
        complete_ = std::move(other.complete_);
        other.answers_.clear();
    }
    return *this;
}

//   FE FF FF FF  answer id(4 LE)  the rest, by layout (see ReadFragment)
TSplitStatus TSplitAssembler::Add(std::string_view datagram) {
    const TSplitStatus status = Take(datagram);
    Recount();
    return status;
}

TSplitStatus TSplitAssembler::Take(std::string_view datagram) {
    TByteReader reader(datagram);
    std::uint32_t id = 0;
    if (datagram.substr(0, kSplitHeader.size()) != kSplitHeader ||
        !reader.Skip(kSplitHeader.size()) || !reader.ReadUInt32LE(id)) {
        return TSplitStatus::Invalid;
    }
    const std::string_view rest = Rest(datagram, reader);

    std::size_t index = 0;
    while (index < answers_.size() && answers_[index].Id != id) {
        ++index;
    }
    if (index == answers_.size()) {
        for (const TClosed& closed : closed_) {
            if (closed.Id == id) {
                return closed.Completed ? TSplitStatus::Pending : TSplitStatus::Invalid;
            }
        }
        if (answers_.size() == kMaxAnswers) {
            answers_.erase(answers_.begin());
            --index;
        }
        answers_.emplace_back();
        answers_.back().Id = id;
    }
    TAnswer& answer = answers_[index];

    TAnswer::TTaken taken = TAnswer::TTaken::Malformed;
    if (answer.Layout != TLayout::Unknown) {
        taken = answer.Place(rest);
    } else if (const std::optional<TFirstFragment> first = ReadFirstLayout(rest, id)) {
        if (first->Compressed && decompressionsLeft_ == 0) {
            // Past the budget a compressed answer is not even held.
            Close(index, false);
            return TSplitStatus::Invalid;
        }
        taken = answer.Start(*first, rest);
    } else {
        if (IsShortFirstFragment(rest, id)) {
            fault_ = TSplitFault::HeaderShort;
        }
        taken = answer.Keep(rest);
    }

    switch (taken) {
        case TAnswer::TTaken::Taken:
            return answer.Whole() ? Finish(index) : TSplitStatus::Pending;
        case TAnswer::TTaken::Repeat:
            return TSplitStatus::Pending;
        case TAnswer::TTaken::Malformed:
            if (answer.Count == 0) {
                answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(index));
            }
            return TSplitStatus::Invalid;
        case TAnswer::TTaken::Bound:
            break;
    }
    Close(index, false);
    return TSplitStatus::Invalid;
}

void TSplitAssembler::Close(std::size_t index, bool completed) {
    if (closed_.size() == kMaxClosed) {
        closed_.erase(closed_.begin());
    }
    closed_.push_back({answers_[index].Id, completed});
    answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(index));
}

TSplitStatus TSplitAssembler::Finish(std::size_t index) {
    const TAnswer& answer = answers_[index];
    std::string joined;
    joined.reserve(answer.Held);
    for (const std::string& payload : answer.Payloads) {
        joined += payload;
    }
    if (answer.Compressed) {
        if (decompressionsLeft_ == 0) {
            Close(index, false);
            return TSplitStatus::Invalid;
        }
        if (decompressionsLeft_ > 0) {
            --decompressionsLeft_;
        }
        std::optional<std::string> reply = Decompress(joined, fault_);
        if (!reply) {
            Close(index, false);
            return TSplitStatus::Invalid;
        }
        joined = std::move(*reply);
    }
    Close(index, true);
    complete_ = std::move(joined);
    return TSplitStatus::Complete;
}

std::string TSplitAssembler::TakeReply() {
    return std::exchange(complete_, std::string());
}

bool TSplitAssembler::HasPending() const {
    return !answers_.empty();
}

void TSplitAssembler::DropOldest() {
    if (!answers_.empty()) {
        Close(0, false);
        Recount();
    }
}

void TSplitAssembler::Clear() {
    fault_ = TSplitFault::None;
    answers_.clear();
    closed_.clear();
    complete_.clear();
    Recount();
}

void TSplitAssembler::Recount() {
    std::size_t held = 0;
    for (const TAnswer& answer : answers_) {
        held += answer.Held;
    }
    if (budget_ != nullptr) {
        budget_->Held = budget_->Held - held_ + held;
    }
    held_ = held;
}
