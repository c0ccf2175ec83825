#pragma once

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
    std::string_view bytes_;
    std::size_t pos_ = 0;
};
