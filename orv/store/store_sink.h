#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

/// Where `GStoreSink::seek` counts its offset from.
enum class SeekOrigin : std::uint8_t { begin, current, end };

/// The byte sink under a store. Formatters only write; the other operations belong to whoever
/// owns the sink.
class GStoreSink {
public:
    virtual ~GStoreSink() = default;

    /// Reads up to `length` bytes into `buffer`; gives the count read, 0 at the end or when the
    /// sink cannot read.
    virtual std::size_t read(std::size_t length, void* buffer) = 0;
    /// Writes `length` bytes of `data`; gives the count taken, which is short when the sink is
    /// full or failing. Callers must compare it with `length`.
    virtual std::size_t write(std::size_t length, const void* data) = 0;
    /// Hands buffered bytes on; false when they could not be delivered, so that a store whose
    /// writes all came back complete can still be reported as lost.
    virtual bool flush() = 0;
    /// Flushes and lets go of the underlying storage; false when that failed. Afterwards reads
    /// and writes take nothing.
    virtual bool close() = 0;
    /// Moves the position; gives the new position, or -1 when the sink cannot move there.
    virtual std::int64_t seek(std::int64_t offset, SeekOrigin origin) = 0;
    /// The `errno`-style code of the first failure the sink met, 0 when none: what tells a read
    /// that came back empty at the end from one that failed.
    virtual int error() const noexcept { return 0; }
};

}  // namespace orv
