#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

// Label lists of the shapes a compiler meets when its input is huge or not a label list at all,
// for the tests and the benchmarks alike. Each generator makes about `bytes` bytes.
namespace orv::testing {

/// The repeated unit of `denseItemLine`: a word and a number, two items for seven bytes.
inline constexpr std::string_view kDenseUnit = "Name 4 ";

/// One line whose label string is `bytes / 7` repetitions of "Name 4 ": as many items as the
/// bytes allow.
inline std::string denseItemLine(std::size_t bytes) {
    std::string line = "BIG A4 \"";
    line.reserve(bytes + 16);
    for (std::size_t i = 0; i < bytes / kDenseUnit.size(); ++i) line += kDenseUnit;
    line += "\"\r\n";
    return line;
}

/// One line whose label string is a single literal of `bytes` letters: one item as long as the
/// input.
inline std::string longLiteralLine(std::size_t bytes) {
    std::string line = "LONG A4 \"$";
    line.append(bytes, 'x');
    line += "$\"\r\n";
    return line;
}

/// The compiler benchmark's line, numbered, until `bytes` are written.
inline std::string manyLines(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (std::uint64_t i = 0; text.size() < bytes; ++i)
        text += "LBL" + std::to_string(i) + " A4 \"$Lot no.$ 4 Name 10 Date\"\r\n";
    return text;
}

/// Bytes of a fixed pseudo-random sequence: line feeds, quotes, zero bytes and all.
inline std::string binaryGarbage(std::size_t bytes, std::uint64_t seed = 1) {
    std::mt19937_64 random(seed);
    std::string text(bytes, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xff);
    return text;
}

/// One line of two words and a label string of `bytes` double quotes.
inline std::string quoteLine(std::size_t bytes) {
    return "Q A4 " + std::string(bytes, '"') + "\r\n";
}

}  // namespace orv::testing
