#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::storetool {

/// What a byte that starts a UTF-8 sequence asks of the ones after it: the sequence's length
/// (0: the byte starts no valid sequence, 1: plain ASCII) and the range the second byte must
/// lie in; every later byte lies in 0x80..0xbf. The narrowed ranges rule out overlong forms,
/// the surrogate range and code points past U+10FFFF, which are not valid text.
struct Utf8Lead {
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

constexpr Utf8Lead utf8Lead(std::uint8_t lead) noexcept {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {3, std::uint8_t(lead == 0xE0 ? 0xA0 : 0x80),
                std::uint8_t(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {4, std::uint8_t(lead == 0xF0 ? 0x90 : 0x80),
                std::uint8_t(lead == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

/// Whether `byte` may stand at place `index` (1 and up) of a sequence that `lead` started.
constexpr bool utf8Follows(const Utf8Lead& lead, std::size_t index, std::uint8_t byte) noexcept {
    return index == 1 ? byte >= lead.low && byte <= lead.high : byte >= 0x80 && byte <= 0xBF;
}

}  // namespace orv::storetool
