// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A cursor over untrusted bytes. Every read either succeeds whole or fails without moving, so a
// decoder can never read past the end of what it was given.
class TByteReader {
public:
    explicit TByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t Remaining() const { return bytes_.size() - pos_; }

    bool Skip(std::size_t count) {
        if (count > Remaining()) {
            return false;
        }
        pos_ += count;
        return true;
    }

    bool ReadByte(std::uint8_t& value) {
        if (Remaining() < 1) {
            return false;
        }
        value = static_cast<std::uint8_t>(bytes_[pos_++]);
        return true;
    }

    bool ReadUInt16LE(std::uint16_t& value) {
        if (Remaining() < 2) {
            return false;
        }
        const auto low = static_cast<std::uint8_t>(bytes_[pos_]);
        const auto high = static_cast<std::uint8_t>(bytes_[pos_ + 1]);
        value = static_cast<std::uint16_t>(low | (high << 8));
        pos_ += 2;
        return true;
    }

    bool ReadUInt32LE(std::uint32_t& value) {
        std::uint64_t wide = 0;
        if (!ReadLittleEndian(4, wide)) {
            return false;
        }
        value = static_cast<std::uint32_t>(wide);
        return true;
    }

    bool ReadInt32LE(std::int32_t& value) {
        std::uint32_t bits = 0;
        if (!ReadUInt32LE(bits)) {
            return false;
        }
        value = static_cast<std::int32_t>(bits);  // two's complement, as sent
        return true;
    }

    bool ReadUInt64LE(std::uint64_t& value) { return ReadLittleEndian(8, value); }

    // An IEEE 754 single sent as its 32 bits, least significant byte first.
    bool ReadFloatLE(float& value) {
        static_assert(sizeof(float) == sizeof(std::uint32_t));
        std::uint32_t bits = 0;
        if (!ReadUInt32LE(bits)) {
            return false;
        }
        value = std::bit_cast<float>(bits);
        return true;
    }

    // A string ended by one 00 byte; the 00 is consumed but not returned. A string that runs to
    // the end of the bytes without its 00 is a short read.
    bool ReadString(std::string_view& value) {
        const std::size_t end = bytes_.find('\0', pos_);
        if (end == std::string_view::npos) {
            return false;
        }
        value = bytes_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

private:
    // `count` bytes (at most 8), least significant first, independent of the host's byte order.
    bool ReadLittleEndian(std::size_t count, std::uint64_t& value) {
        if (Remaining() < count) {
            return false;
        }
        std::uint64_t result = 0;
        for (std::size_t i = 0; i < count; ++i) {
            result |= std::uint64_t{static_cast<std::uint8_t>(bytes_[pos_ + i])} << (8 * i);
        }
        value = result;
        pos_ += count;
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};
