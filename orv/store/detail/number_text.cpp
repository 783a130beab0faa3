#include "orv/store/detail/number_text.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace orv::detail {

namespace {

// Values of this magnitude or more are never whole, even without a fraction.
constexpr double kWholeLimit = 10000.0;
// Fixed notation covers magnitudes from kFixedLow to kFixedHigh; below kSmallLimit it needs
// more decimals to keep its significant digits.
constexpr double kFixedLow = 0.001;
constexpr double kFixedHigh = 9999.0;
constexpr double kSmallLimit = 0.1;
constexpr int kExponentWidth = 3;
// Digits follow the runtime the store format was defined with: a value is first cut to 17
// significant digits (enough to name every double), places past them print as zeros, and a
// shorter precision rounds those digits half away from zero. So 1234.5678 is stored clean
// rather than with the noise of its binary image, and stores stay comparable byte for byte.
constexpr int kSignificantDigits = 17;

bool isWhole(double value, double tolerance) {
    if (!(value > -kWholeLimit && value < kWholeLimit)) return false;
    const double fraction = value - std::trunc(value);
    return fraction > -tolerance && fraction < tolerance;
}

bool isFixed(double value) {
    if (value > 0) return value >= kFixedLow && value <= kFixedHigh;
    return value >= -kFixedHigh && value <= -kFixedLow;
}

bool isSmall(double value) {
    return value < kSmallLimit && value > -kSmallLimit;
}

}  // namespace

// A finite value as sign, up to 17 significant digits d0 d1 d2 ... and the power of ten of d0.
class FloatingDigits {
public:
    explicit FloatingDigits(double value) {
        std::array<char, 32> buffer{};
        const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific, kSignificantDigits - 1);
        const char* p = buffer.data();
        negative_ = *p == '-';
        if (negative_) ++p;
        for (; *p != 'e'; ++p) {
            if (*p != '.') digits_[count_++] = *p;
        }
        ++p;
        if (*p == '+') ++p;
        std::from_chars(p, end.ptr, exponent_);
    }

    bool negative() const { return negative_; }
    int exponent() const { return exponent_; }
    // The digit at significant place `index`; places outside the digits are zeros.
    char digit(int index) const { return index >= 0 && index < count_ ? digits_[index] : '0'; }

    // Keeps `keep` significant places, rounding half away from zero.
    void round(int keep) {
        if (keep >= count_) return;
        const bool up = keep >= 0 && digits_[keep] >= '5';
        std::fill(digits_.begin() + std::max(keep, 0), digits_.begin() + count_, '0');
        if (!up) return;
        int i = keep - 1;
        for (; i >= 0 && digits_[i] == '9'; --i) digits_[i] = '0';
        if (i >= 0) {
            ++digits_[i];
            return;
        }
        // Carried past the first digit (9.96 to 10.0, or 0.6 rounded to no places to 1): the
        // digits become a one followed by zeros, one power of ten higher.
        std::fill(digits_.begin(), digits_.begin() + count_, '0');
        digits_[0] = '1';
        ++exponent_;
    }

private:
    std::array<char, kSignificantDigits> digits_{};
    int count_ = 0;
    int exponent_ = 0;
    bool negative_ = false;
};

NumberText NumberText::singlePrecision(float value) noexcept {
    // The smallest single-precision step: any fraction a float can hold is at least this.
    return floating(value, 0x1p-149, 6, 8, 6);
}

NumberText NumberText::doublePrecision(double value) noexcept {
    return floating(value, 0x1p-1073, 14, 14, 14);
}

NumberText NumberText::floating(double value, double wholeTolerance, int exponentDigits,
                                int smallFixedDigits, int fixedDigits) noexcept {
    NumberText text;
    if (!std::isfinite(value)) {
        text.append("0.0");
        return text;
    }
    FloatingDigits digits(value);
    if (isWhole(value, wholeTolerance)) {
        text.appendFixed(digits, 1);
        return text;
    }
    if (isFixed(value)) {
        text.appendFixed(digits, isSmall(value) ? smallFixedDigits : fixedDigits);
        text.trimZeros();
        return text;
    }
    text.appendExponentForm(digits, exponentDigits);
    return text;
}

void NumberText::appendFixed(FloatingDigits& digits, int decimals) noexcept {
    digits.round(digits.exponent() + 1 + decimals);
    if (digits.negative()) append("-");
    if (digits.exponent() < 0) append("0");
    for (int place = 0; place <= digits.exponent(); ++place) appendChar(digits.digit(place));
    append(".");
    for (int k = 1; k <= decimals; ++k) appendChar(digits.digit(digits.exponent() + k));
}

void NumberText::appendExponentForm(FloatingDigits& digits, int decimals) noexcept {
    digits.round(1 + decimals);
    if (digits.negative()) append("-");
    appendChar(digits.digit(0));
    append(".");
    for (int place = 1; place <= decimals; ++place) appendChar(digits.digit(place));
    // Only the mantissa is trimmed; the exponent keeps at least three digits.
    trimZeros();
    append(digits.exponent() < 0 ? "e-" : "e+");
    const int magnitude = digits.exponent() < 0 ? -digits.exponent() : digits.exponent();
    const NumberText exponent = integer(magnitude);
    for (auto pad = static_cast<int>(exponent.size_); pad < kExponentWidth; ++pad) append("0");
    append(exponent.view());
}

void NumberText::append(std::string_view part) noexcept {
    assert(size_ + part.size() <= kCapacity && "number text fits its buffer");
    std::copy(part.begin(), part.end(), chars_.data() + size_);
    size_ += part.size();
}

void NumberText::appendChar(char c) noexcept {
    append(std::string_view(&c, 1));
}

void NumberText::trimZeros() noexcept {
    const std::size_t point = view().find('.');
    if (point == std::string_view::npos) return;
    // The digit right after the point stays, so 2.000000 becomes 2.0 and not "2.".
    const std::size_t keep = point + 2;
    while (size_ > keep && chars_[size_ - 1] == '0') --size_;
}

}  // namespace orv::detail
