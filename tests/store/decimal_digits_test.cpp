/*
 * Checks that DecimalDigits::write turns integers into the same text as std::to_chars, or as a
 * literal at the limits of a type. Both conversions go through a helper that returns a
 * std::string, so a test compares whole texts, length included. The inputs are powers of ten with
 * their neighbours, the limits of the 8, 16 and 32 bit types, and draws from a fixed seed.
 */
#include "orv/store/detail/decimal_digits.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace orv::detail {
namespace {

template <class T>
std::string written(T value) {
    // Sized by kMostChars itself, so the longest text has to fit that constant; the length comes
    // from the returned end, not from a terminator.
    std::array<char, DecimalDigits::kMostChars> out{};
    const char* const end = DecimalDigits::write(out.data(), value);
    return std::string(out.data(), static_cast<std::size_t>(end - out.data()));
}

template <class T>
std::string reference(T value) {
    std::array<char, 16> out{};
    const auto result = std::to_chars(out.data(), out.data() + out.size(), value);
    return std::string(out.data(), static_cast<std::size_t>(result.ptr - out.data()));
}

// Every digit count meets its boundaries: each power of ten, one below and one above.
TEST(DecimalDigitsTest, EveryLengthAtItsBoundaries) {
    // 64 bits wide because the last step still multiplies 10^9 to 10^10, which 32 bits cannot
    // hold.
    std::uint64_t power = 1;
    for (int digits = 1; digits <= 10; ++digits, power *= 10) {
        for (const std::uint64_t near : {power - 1, power, power + 1}) {
            if (near > std::numeric_limits<std::uint32_t>::max()) continue;
            const auto value = static_cast<std::uint32_t>(near);
            EXPECT_EQ(written(value), reference(value)) << value;
            if (near <= std::numeric_limits<std::int32_t>::max()) {
                const auto negative = -static_cast<std::int32_t>(near);
                EXPECT_EQ(written(negative), reference(negative)) << negative;
            }
        }
    }
}

TEST(DecimalDigitsTest, ExtremesOfEveryStoreWidth) {
    EXPECT_EQ(written(std::numeric_limits<std::uint32_t>::max()), "4294967295");
    EXPECT_EQ(written(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(written(std::numeric_limits<std::int32_t>::max()), "2147483647");
    EXPECT_EQ(written(std::numeric_limits<std::int16_t>::min()), "-32768");
    EXPECT_EQ(written(std::numeric_limits<std::uint16_t>::max()), "65535");
    EXPECT_EQ(written(std::numeric_limits<std::int8_t>::min()), "-128");
    EXPECT_EQ(written(std::numeric_limits<std::uint8_t>::max()), "255");
    EXPECT_EQ(written(std::int32_t{0}), "0");
    EXPECT_EQ(written(std::int32_t{-1}), "-1");
}

// Values drawn at every magnitude agree with the standard conversion.
TEST(DecimalDigitsTest, RandomValuesMatchTheStandardConversion) {
    std::mt19937 random(20261216);
    for (int i = 0; i < 200'000; ++i) {
        const std::uint32_t bits = random();
        // The shift of 0 to 31 spreads the lengths: unshifted, about three draws in four would
        // have ten digits.
        const std::uint32_t value = bits >> (random() % 32);
        ASSERT_EQ(written(value), reference(value)) << value;
        // Unshifted bits, so about half of these are negative.
        const auto signedValue = static_cast<std::int32_t>(bits);
        ASSERT_EQ(written(signedValue), reference(signedValue)) << signedValue;
    }
}

}  // namespace
}  // namespace orv::detail
