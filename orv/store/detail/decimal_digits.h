#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orv::detail {

/// An integer type the store keeps: 8, 16 or 32 bits, signed or not, and not a bool.
template <class T>
concept StoreInteger = std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 4;

/// Decimal text of the store's integers, written straight into a buffer.
///
/// A value is cut into groups of at most four digits whose pairs come from a table, so the
/// divisions of one group do not wait for those of the next: a ten-digit value takes three
/// rounds of divisions where digit by digit it would take five. That is what decides how fast
/// the text store writes numbers.
class DecimalDigits {
public:
    /// The longest text: a minus sign and ten digits.
    static constexpr std::size_t kMostChars = 11;

    /// Writes the digits of `value` (a minus sign first when negative) at `out`, which has room
    /// for `kMostChars` bytes; answers one past the last byte written.
    template <StoreInteger T>
    static char* write(char* out, T value) noexcept {
        if constexpr (std::is_signed_v<T>) {
            // In arithmetic, not a branch: the sign of varied values would be guessed wrong half
            // the time, and compilers turn a conditional back into a branch.
            const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
            const std::uint32_t negative = bits >> 31;
            const std::uint32_t signMask = 0u - negative;
            *out = '-';
            return writeUnsigned(out + negative, (bits ^ signMask) - signMask);
        } else {
            return writeUnsigned(out, static_cast<std::uint32_t>(value));
        }
    }

private:
    static char* writeUnsigned(char* out, std::uint32_t value) noexcept {
        if (value < 100'000'000) return writeUpTo8(out, value);
        out = writeLeadingOneOrTwo(out, value / 100'000'000);
        return writeExactly8(out, value % 100'000'000);
    }

    // The one or two digits (at most 42) ahead of the last eight, without a branch on which: a
    // one-digit value writes its digit and the start of the next pair, which the following digits
    // overwrite.
    static char* writeLeadingOneOrTwo(char* out, std::uint32_t value) noexcept {
        const std::uint32_t single = value < 10 ? 1 : 0;
        std::memcpy(out, &kPairs[2 * value + single], 2);
        return out + 2 - single;
    }

    static char* writePair(char* out, std::uint32_t pair) noexcept {
        std::memcpy(out, &kPairs[2 * pair], 2);
        return out + 2;
    }
    static char* writeExactly4(char* out, std::uint32_t value) noexcept {
        writePair(out, value / 100);
        return writePair(out + 2, value % 100);
    }
    static char* writeExactly8(char* out, std::uint32_t value) noexcept {
        writeExactly4(out, value / 10'000);
        return writeExactly4(out + 4, value % 10'000);
    }
    static char* writeUpTo4(char* out, std::uint32_t value) noexcept {
        if (value < 10) {
            *out = static_cast<char>('0' + value);
            return out + 1;
        }
        if (value < 100) return writePair(out, value);
        if (value < 1'000) {
            *out = static_cast<char>('0' + value / 100);
            return writePair(out + 1, value % 100);
        }
        return writeExactly4(out, value);
    }
    static char* writeUpTo8(char* out, std::uint32_t value) noexcept {
        if (value < 10'000) return writeUpTo4(out, value);
        out = writeUpTo4(out, value / 10'000);
        return writeExactly4(out, value % 10'000);
    }

    // "00" "01" ... "99", the two digits of every value below a hundred.
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> pairs{};
        for (std::size_t i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
};

}  // namespace orv::detail
