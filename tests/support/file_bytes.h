#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::testing {

/// Every byte of the file at `path`; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

/// `text` with every line feed as carriage return and line feed, as a text store's line ends
/// reach its file.
std::string withLineEndPairs(std::string_view text);

}  // namespace orv::testing
