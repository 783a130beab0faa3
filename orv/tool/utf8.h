#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

/// Appends code point `code` (at most U+10FFFF) to `out` in UTF-8.
inline void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace orv::storetool
