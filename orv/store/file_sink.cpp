/*
 * Moves bytes between a caller and a C stream, either opened here by path or borrowed from the
 * caller. Without a 'b' in the mode, reads and writes take the text route, which converts line
 * ends; otherwise the bytes pass unchanged. Operations report failure through their results and
 * also record an error code, of which the first is kept. Once the stream is closed or failed to
 * open, the other operations return zero, false or -1 without touching it.
 */
#include "orv/store/file_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orv/store/file_calls.h"
#include "orv/store/line_end_sink.h"

namespace orv {
namespace {

// Our own error for a short transfer the host did not explain, so that a failure never reads
// as errno 0.
constexpr int kUnexplainedShortWrite = EIO;

int whence(SeekOrigin origin) noexcept {
    switch (origin) {
        case SeekOrigin::begin:
            return SEEK_SET;
        case SeekOrigin::current:
            return SEEK_CUR;
        case SeekOrigin::end:
            return SEEK_END;
    }
    return SEEK_SET;
}

}  // namespace

GFileSink::GFileSink(const std::string& path, std::string_view mode) {
    const std::string openMode(mode.empty() ? std::string_view("w") : mode);
    text_ = openMode.find('b') == std::string::npos;
    // Cleared before the call because a failure need not set errno; an older code left there would
    // otherwise be recorded as the cause.
    errno = 0;
    file_ = fileCalls().openStream(path.c_str(), openMode.c_str());
    if (file_ != nullptr) return;
    failed_ = true;
    noteFailure(errno);
}

// The stream is already open, so `mode` only selects text or binary handling here.
GFileSink::GFileSink(std::FILE* file, std::string_view mode)
    : file_(file), owns_(false), text_(mode.find('b') == std::string_view::npos) {}

GFileSink::~GFileSink() {
    // The result of closing has nowhere to go in a destructor; a caller who must know that the
    // last buffered bytes were written calls `close` first.
    if (file_ != nullptr && owns_) fileCalls().closeStream(file_);
}

void GFileSink::noteFailure(int code) noexcept {
    // Later failures are often consequences of the first, so the first code stays; zero becomes
    // `kUnexplainedShortWrite`.
    if (error_ == 0) error_ = code != 0 ? code : kUnexplainedShortWrite;
}

std::size_t GFileSink::read(std::size_t length, void* buffer) {
    if (file_ == nullptr || length == 0) return 0;
    if (text_) return readText(static_cast<char*>(buffer), length);
    errno = 0;
    const std::size_t count = fileCalls().readStream(buffer, 1, length, file_);
    // Short of the end, a short read is a failure whether or not the stream's flag says so.
    if (count < length && !std::feof(file_)) noteFailure(errno);
    return count;
}

// `length` counts bytes after conversion: reading 3 from "a\r\nb" stores "a\nb" and consumes four
// bytes of the file.
std::size_t GFileSink::readText(char* buffer, std::size_t length) {
    std::size_t count = 0;
    while (count < length) {
        int c = std::getc(file_);
        if (c == EOF) break;
        if (c == '\r') {
            const int after = std::getc(file_);
            if (after == '\n') {
                c = '\n';
            } else if (after != EOF) {
                // A lone '\r' is kept, and the byte after it goes back to be examined in its own
                // right: "\r\r\n" reads as "\r\n". One byte of pushback is all that stdio
                // guarantees, and all this needs.
                std::ungetc(after, file_);
            }
        }
        buffer[count++] = static_cast<char>(c);
    }
    if (count < length && std::ferror(file_)) noteFailure(errno);
    return count;
}

std::size_t GFileSink::write(std::size_t length, const void* data) {
    if (file_ == nullptr || length == 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    if (text_) return writeText(bytes, length);
    errno = 0;
    const std::size_t count = fileCalls().writeStream(bytes, 1, length, file_);
    if (count < length) noteFailure(errno);
    return count;
}

std::size_t GFileSink::writeText(const char* data, std::size_t length) {
    return detail::writeWithLineEnds(data, length, [this](const char* bytes, std::size_t count) {
        // Reset for each piece handed over, so a short write records its own cause.
        errno = 0;
        const std::size_t taken = fileCalls().writeStream(bytes, 1, count, file_);
        if (taken < count) noteFailure(errno);
        return taken;
    });
}

bool GFileSink::flush() {
    if (file_ == nullptr) return false;
    errno = 0;
    if (fileCalls().flushStream(file_) == 0) return true;
    noteFailure(errno);
    return false;
}

bool GFileSink::sync() {
    // `fsync` covers only what the kernel already holds, so the stream's own buffer has to go out
    // first.
    if (!flush()) return false;
    if (fileCalls().syncDescriptor(::fileno(file_)) == 0) return true;
    noteFailure(errno);
    return false;
}

bool GFileSink::close() {
    if (file_ == nullptr) return false;
    std::FILE* file = file_;
    const bool owned = owns_;
    // Forgotten before the call, since `fclose` releases the stream even when it fails; the
    // destructor must not close it again.
    file_ = nullptr;
    failed_ = false;
    owns_ = false;
    errno = 0;
    // Closing a borrowed stream would take standard output away from the rest of the program.
    const FileCalls& calls = fileCalls();
    if ((owned ? calls.closeStream(file) : calls.flushStream(file)) == 0) return true;
    noteFailure(errno);
    return false;
}

std::int64_t GFileSink::seek(std::int64_t offset, SeekOrigin origin) {
    if (file_ == nullptr) return -1;
    if (::fseeko(file_, static_cast<off_t>(offset), whence(origin)) != 0) {
        noteFailure(errno);
        return -1;
    }
    // `fseeko` reports only success, so the new offset from the start of the file is asked for
    // separately.
    const off_t position = ::ftello(file_);
    if (position < 0) {
        noteFailure(errno);
        return -1;
    }
    return static_cast<std::int64_t>(position);
}

}  // namespace orv
