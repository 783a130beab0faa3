#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <string_view>

#include "orv/store/detail/decimal_digits.h"

namespace orv::detail {

class FloatingDigits;

/// The text of one number, built without the process locale so that a host that switched its
/// locale still gets "1.5" and not "1,5".
class NumberText {
public:
    std::string_view view() const noexcept { return {chars_.data(), size_}; }

    /// Decimal digits, with a minus sign for negative values and nothing else.
    template <StoreInteger T>
    static NumberText integer(T value) noexcept {
        NumberText text;
        const char* const end = DecimalDigits::write(text.chars_.data(), value);
        text.size_ = static_cast<std::size_t>(end - text.chars_.data());
        return text;
    }

    /// The store's text of a single-precision value: "0.0" when not finite, one decimal for
    /// whole values, six or eight fixed decimals or a six-decimal exponent form, trailing zeros
    /// trimmed and a three-digit exponent ("1.0e+004"). Digits past the seventeenth significant
    /// one are zeros, and rounding goes half away from zero.
    static NumberText singlePrecision(float value) noexcept;
    /// As `singlePrecision` with fourteen decimals in both the fixed and the exponent form.
    static NumberText doublePrecision(double value) noexcept;

private:
    // The longest text is a fourteen-decimal exponent form, "-1.23456789012345e+308".
    static constexpr std::size_t kCapacity = 32;

    static NumberText floating(double value, double wholeTolerance, int exponentDigits,
                               int smallFixedDigits, int fixedDigits) noexcept;
    void appendFixed(FloatingDigits& digits, int decimals) noexcept;
    void appendExponentForm(FloatingDigits& digits, int decimals) noexcept;
    void append(std::string_view part) noexcept;
    void appendChar(char c) noexcept;
    void trimZeros() noexcept;

    std::array<char, kCapacity> chars_{};
    std::size_t size_ = 0;
};

}  // namespace orv::detail
