#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "orv/store/detail/decimal_digits.h"

namespace orv::detail {

/// Where the token being built goes next, inside the room a `SinkWriter::claim` made for it.
///
/// A formatter keeps its cursor in a local, not in a member: a byte stored through a `char*`
/// may alias any object, so a member position would be reloaded and stored again around every
/// byte, while a local one stays in a register for the whole token.
class TokenCursor {
public:
    explicit TokenCursor(char* at) noexcept : at_(at) {}

    void put(char byte) noexcept { *at_++ = byte; }
    void putByte(std::uint8_t byte) noexcept { put(static_cast<char>(byte)); }
    void put(std::string_view bytes) noexcept {
        const std::size_t size = bytes.size();
        const char* from = bytes.data();
        // Store texts are mostly a few bytes, where calling the C library's copy costs more than
        // copying: up to sixteen bytes go as two loads and two stores that may overlap, all
        // within the text and within the room claimed for it.
        if (size >= 8 && size <= 16) {
            copyOverlapping<std::uint64_t>(from, size);
        } else if (size >= 4 && size < 8) {
            copyOverlapping<std::uint32_t>(from, size);
        } else if (size > 0 && size < 4) {
            at_[0] = from[0];
            at_[size / 2] = from[size / 2];
            at_[size - 1] = from[size - 1];
        } else if (size > 16) {
            std::memcpy(at_, from, size);
        }
        at_ += size;
    }
    /// An unsigned value at its full width, low byte first, whatever the host's order.
    template <std::unsigned_integral T>
    void putLittleEndian(T value) noexcept {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            at_[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
        at_ += sizeof(T);
    }
    void putU16(std::uint16_t value) noexcept { putLittleEndian(value); }
    void putU32(std::uint32_t value) noexcept { putLittleEndian(value); }
    void putU64(std::uint64_t value) noexcept { putLittleEndian(value); }
    /// The decimal digits of `value`, with a minus sign when it is negative; the room claimed
    /// must hold `kMostDecimal` bytes for it.
    template <StoreInteger T>
    void putDecimal(T value) noexcept {
        at_ = DecimalDigits::write(at_, value);
    }

    /// One past the last byte written.
    char* end() const noexcept { return at_; }

    /// The longest decimal text of a store integer: a sign and ten digits.
    static constexpr std::size_t kMostDecimal = DecimalDigits::kMostChars;

private:
    /// Copies `size` bytes, from `sizeof(Word)` to twice that, as a word from the start and a
    /// word ending at the end.
    template <class Word>
    void copyOverlapping(const char* from, std::size_t size) noexcept {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
        std::memcpy(at_, &head, sizeof(Word));
        std::memcpy(at_ + size - sizeof(Word), &tail, sizeof(Word));
    }

    char* at_;
};

}  // namespace orv::detail
