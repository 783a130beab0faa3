#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::testing {

/// A fresh, empty directory under the system's temporary directory, removed with everything in
/// it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    /// Writes `bytes` to the file `name`, replacing it.
    void write(std::string_view name, std::string_view bytes) const;
    /// The bytes of the file `name`; empty when it cannot be read.
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    /// The names of the entries, sorted.
    std::string listing() const;

private:
    std::filesystem::path path_;
};

}  // namespace orv::testing
