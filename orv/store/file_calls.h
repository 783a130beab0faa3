#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace orv {

/// The C library calls through which the file layer opens, reads, writes, flushes, syncs,
/// closes, renames and unlinks files. The real calls are in force unless a `ScopedFileCalls`
/// replaced them, which is how tests make a chosen call fail.
struct FileCalls {
    std::FILE* (*openStream)(const char* path, const char* mode);
    std::size_t (*readStream)(void* buffer, std::size_t size, std::size_t count, std::FILE* file);
    std::size_t (*writeStream)(const void* data, std::size_t size, std::size_t count,
                               std::FILE* file);
    int (*flushStream)(std::FILE* file);
    /// Must let go of the stream even when it fails, as `fclose` does.
    int (*closeStream)(std::FILE* file);
    int (*syncDescriptor)(int fd);
    int (*openDescriptor)(const char* path, int flags);
    ssize_t (*readDescriptor)(int fd, void* buffer, std::size_t length);
    /// Must let go of the descriptor even when it fails, as `close` does.
    int (*closeDescriptor)(int fd);
    int (*renameFile)(const char* from, const char* to);
    int (*unlinkFile)(const char* path);
};

/// The C library's own calls.
const FileCalls& realFileCalls() noexcept;

// A plain object rather than a function returning one: each file call costs one load and one
// indirect call, nothing more.
extern FileCalls g_fileCalls;

inline const FileCalls& fileCalls() noexcept {
    return g_fileCalls;
}

/// Puts `replacement` in force for the life of this object, then the calls it found. Not for
/// use while another thread works on files.
class ScopedFileCalls {
public:
    explicit ScopedFileCalls(const FileCalls& replacement) noexcept;
    ~ScopedFileCalls();
    ScopedFileCalls(const ScopedFileCalls&) = delete;
    ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

private:
    FileCalls previous_;
};

}  // namespace orv
