#pragma once

#include <filesystem>
#include <string>

namespace orv::testing {

/// Every byte of the file at `path`; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

}  // namespace orv::testing
