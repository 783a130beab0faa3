/*
 * Keeps one table of file functions that the rest of the file layer calls through, and lets a
 * scope swap the whole table. The table starts as forwards to the C library; a scope object copies
 * the current one aside, overwrites it and puts the copy back when it ends.
 */
#include "orv/store/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

namespace orv {
namespace {

// Lambdas rather than the functions' addresses: a standard library function need not be
// addressable, and `open` is variadic.
constexpr FileCalls kRealFileCalls{
    [](const char* path, const char* mode) { return std::fopen(path, mode); },
    [](void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
        return std::fread(buffer, size, count, file);
    },
    [](const void* data, std::size_t size, std::size_t count, std::FILE* file) {
        return std::fwrite(data, size, count, file);
    },
    [](std::FILE* file) { return std::fflush(file); },
    [](std::FILE* file) { return std::fclose(file); },
    [](int fd) { return ::fsync(fd); },
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd, void* buffer, std::size_t length) { return ::read(fd, buffer, length); },
    [](int fd) { return ::close(fd); },
    [](const char* from, const char* to) { return std::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
};

}  // namespace

// Copied from a constant during static initialization, so file work in another file's static
// constructors already finds the real calls.
FileCalls g_fileCalls = kRealFileCalls;

const FileCalls& realFileCalls() noexcept {
    return kRealFileCalls;
}

// Replaces the table as a whole, so each pointer in `replacement` must be set; to change one call,
// start from a copy of `realFileCalls()`.
ScopedFileCalls::ScopedFileCalls(const FileCalls& replacement) noexcept : previous_(g_fileCalls) {
    g_fileCalls = replacement;
}

// Nested scopes must end in reverse order, or an older table comes back too early.
ScopedFileCalls::~ScopedFileCalls() {
    g_fileCalls = previous_;
}

}  // namespace orv
