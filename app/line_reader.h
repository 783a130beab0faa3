#pragma once

#include <cstddef>
#include <string>

namespace orv {

class GStoreSink;

/// Splits the bytes of a sink into lines: a carriage return and line feed pair ends a line, so
/// does a lone line feed, and a last line without a line end is still a line. A carriage return
/// anywhere else, and every other byte (zero included), belongs to the line.
///
/// Each byte is looked at a bounded number of times, so reading takes time linear in the input
/// whatever the length of its lines.
class TNLineReader {
public:
    static constexpr std::size_t kChunkSize = 64 * 1024;

    /// Reads from `input`, which must outlive the reader.
    explicit TNLineReader(GStoreSink& input, std::size_t chunkSize = kChunkSize);

    /// The next line without its line end; false when there is none, at the end or because a
    /// read failed (`error` tells which).
    bool next(std::string& line);
    /// The input's error code once a read failed; 0 when the end was reached normally.
    int error() const noexcept { return error_; }

private:
    /// Appends one chunk of input; false when none came.
    bool fill();

    GStoreSink& input_;
    std::size_t chunkSize_;
    std::string buffer_;
    // Where the unread part of the buffer starts, and how far it was searched for a line feed.
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    bool atEnd_ = false;
    int error_ = 0;
};

}  // namespace orv
