#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::storetool {

/// The bytes of a file, mapped read-only so that a large store is scanned in place and never
/// copied; a file that cannot be mapped (a pipe, a device) is read once into memory instead.
class MappedFile {
public:
    /// Opens and maps `path` ("-": reads standard input). Throws `std::system_error` naming the
    /// reason when it cannot be opened, is a directory or cannot be read.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const noexcept { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    std::string copy_;
};

}  // namespace orv::storetool
