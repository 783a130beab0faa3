#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "orv/store/store_sink.h"

namespace orv {

/// A sink over a file of the host's buffered stdio layer.
///
/// The mode is an fopen mode. Without "b" the sink is a text sink: every line feed written
/// reaches the file as carriage return and line feed, and a carriage return and line feed read
/// back arrive as one line feed, whatever the host library does. With "x" the file must not
/// exist yet; it is created with the permissions any new file gets (0666 less the umask).
///
/// A failure is never reported as success: every operation gives its documented failure value,
/// and the first failure's `errno` stays in `error()` until `clearError`.
class GFileSink : public GStoreSink {
public:
    /// Opens `path` with `mode` ("w" when empty); `isFailed()` tells whether that worked.
    GFileSink(const std::string& path, std::string_view mode);
    /// A sink over `file`, already open (standard input or output, say), which the sink does not
    /// own: `close` only flushes and lets go of it. `mode` only says whether line ends are
    /// translated (not when it holds "b").
    GFileSink(std::FILE* file, std::string_view mode);
    /// Closes the file when the sink owns one; a failure there is lost, so callers that care
    /// call `close` first.
    ~GFileSink() override;

    GFileSink(const GFileSink&) = delete;
    GFileSink& operator=(const GFileSink&) = delete;

    std::size_t read(std::size_t length, void* buffer) override;
    /// The count of `data`'s bytes that reached the stdio buffer; in text mode a line feed counts
    /// only when its whole line end did.
    std::size_t write(std::size_t length, const void* data) override;
    bool flush() override;
    /// Flushes and closes (only flushes a file the sink does not own); false when either failed.
    /// Afterwards the sink holds no file and neither flag is set.
    bool close() override;
    std::int64_t seek(std::int64_t offset, SeekOrigin origin) override;
    /// Flushes and asks the system to put the file's data on the device; false on failure.
    bool sync();

    bool isOpen() const noexcept { return file_ != nullptr; }
    /// True when opening the file failed.
    bool isFailed() const noexcept { return failed_; }
    bool ownsFile() const noexcept { return owns_; }
    bool isText() const noexcept { return text_; }
    /// The `errno` of the first failure since opening or `clearError`, 0 when none.
    int error() const noexcept override { return error_; }
    void clearError() noexcept { error_ = 0; }

private:
    std::size_t writeText(const char* data, std::size_t length);
    std::size_t readText(char* buffer, std::size_t length);
    void noteFailure(int code) noexcept;

    std::FILE* file_ = nullptr;
    bool owns_ = true;
    bool failed_ = false;
    bool text_ = true;
    int error_ = 0;
};

}  // namespace orv
