#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "orv/store/store_sink.h"

namespace orv {

/// A sink over a byte string in memory, for tests and benchmarks.
///
/// A capacity makes it behave like a full device: the contents never grow past it, and a write
/// that does not fit stores what fits and reports the shorter count.
class GMemorySink : public GStoreSink {
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    explicit GMemorySink(std::size_t capacity = kUnlimited) : capacity_(capacity) {}

    std::size_t read(std::size_t length, void* buffer) override;
    /// Writes at the position, overwriting and then extending the contents up to the capacity.
    std::size_t write(std::size_t length, const void* data) override;
    /// Counts the call; memory has nothing to deliver.
    bool flush() override;
    /// Keeps the contents for inspection; later reads and writes take nothing.
    bool close() override;
    /// The position stays within the contents: -1 for a target before the start or past the end.
    std::int64_t seek(std::int64_t offset, SeekOrigin origin) override;

    /// Everything written so far.
    const std::string& bytes() const noexcept { return bytes_; }
    /// Empties the contents, rewinds and reopens; capacity and flush count stay.
    void clear();

    std::size_t capacity() const noexcept { return capacity_; }
    void setCapacity(std::size_t capacity) noexcept { capacity_ = capacity; }
    std::size_t position() const noexcept { return position_; }
    std::size_t flushCount() const noexcept { return flushCount_; }
    bool isClosed() const noexcept { return closed_; }

private:
    std::string bytes_;
    std::size_t capacity_;
    std::size_t position_ = 0;
    std::size_t flushCount_ = 0;
    bool closed_ = false;
};

}  // namespace orv
