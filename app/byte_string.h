#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The few operations on 8-bit byte strings that the compiler needs. A byte string may hold any
/// byte, zero included, and no encoding is interpreted: the character classes are plain ASCII,
/// so a byte of 0x80 or above is neither white space, a letter nor a digit.
///
/// The views these functions answer point into the string they were given.
namespace orv::bytes {

/// What `find` answers when the byte is absent.
inline constexpr std::size_t kNotFound = std::string_view::npos;

/// Blank, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isWhiteSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool isLetterOrDigit(char c) noexcept {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Inline: the tokenizer trims after every item.

/// `s` without its leading white space.
constexpr std::string_view trimLeft(std::string_view s) noexcept {
    std::size_t start = 0;
    while (start < s.size() && isWhiteSpace(s[start])) ++start;
    return s.substr(start);
}
/// `s` without its trailing white space.
constexpr std::string_view trimRight(std::string_view s) noexcept {
    std::size_t end = s.size();
    while (end > 0 && isWhiteSpace(s[end - 1])) --end;
    return s.substr(0, end);
}
/// `s` without leading and trailing white space.
constexpr std::string_view trim(std::string_view s) noexcept {
    return trimRight(trimLeft(s));
}

/// The longest prefix of `s` that holds no byte of `set`; the whole of `s` when none occurs.
std::string_view spanExcluding(std::string_view s, std::string_view set) noexcept;

/// The index of the first `byte` in `s`, or `kNotFound`.
std::size_t find(std::string_view s, char byte) noexcept;

/// Removes up to `count` bytes starting at `index`; the range is cut to the end of `s`, and an
/// index at or past the end removes nothing.
void deleteRange(std::string& s, std::size_t index, std::size_t count) noexcept;

}  // namespace orv::bytes
