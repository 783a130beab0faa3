#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orv {

/// A store that cannot be read: truncated, malformed, or naming what this process does not know.
/// The message names the byte offset (and, in a text store, the line and column) and what was
/// expected there.
class GStoreError : public std::runtime_error {
public:
    /// `line` and `column` are 1-based; 0 for a binary store, which has no lines.
    GStoreError(const std::string& message, std::uint64_t offset, std::uint32_t line = 0,
                std::uint32_t column = 0)
        : std::runtime_error(message), offset_(offset), line_(line), column_(column) {}

    std::uint64_t offset() const noexcept { return offset_; }
    std::uint32_t line() const noexcept { return line_; }
    std::uint32_t column() const noexcept { return column_; }

private:
    std::uint64_t offset_;
    std::uint32_t line_;
    std::uint32_t column_;
};

}  // namespace orv
