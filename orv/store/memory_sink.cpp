/*
 * Keeps a byte string and one position that reads and writes share, so a read after a write starts
 * where the write ended unless a seek comes between. Once closed, reads, writes and seeks are
 * refused until the contents are cleared.
 */
#include "orv/store/memory_sink.h"

#include <algorithm>
#include <cstring>

namespace orv {

std::size_t GMemorySink::read(std::size_t length, void* buffer) {
    if (closed_ || position_ >= bytes_.size()) return 0;
    const std::size_t count = std::min(length, bytes_.size() - position_);
    if (count == 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return count;
}

std::size_t GMemorySink::write(std::size_t length, const void* data) {
    // The capacity may have been lowered below the position; this test keeps the subtraction below
    // from wrapping.
    if (closed_ || position_ >= capacity_) return 0;
    const std::size_t count = std::min(length, capacity_ - position_);
    if (count == 0) return 0;
    const std::size_t end = position_ + count;
    // Growth comes first, so a refused allocation leaves the contents as they were; the bytes
    // past the old end are appended rather than zero-filled and then overwritten.
    if (end > bytes_.capacity()) bytes_.reserve(std::max(end, 2 * bytes_.capacity()));
    const auto* source = static_cast<const char*>(data);
    // Five bytes written at position 3 of a 6-byte string overwrite three and append two.
    const std::size_t overwritten = std::min(count, bytes_.size() - position_);
    std::memcpy(bytes_.data() + position_, source, overwritten);
    bytes_.append(source + overwritten, count - overwritten);
    position_ = end;
    return count;
}

bool GMemorySink::flush() {
    ++flushCount_;
    return !closed_;
}

bool GMemorySink::close() {
    closed_ = true;
    return true;
}

std::int64_t GMemorySink::seek(std::int64_t offset, SeekOrigin origin) {
    if (closed_) return -1;
    std::int64_t base = 0;
    if (origin == SeekOrigin::current) base = static_cast<std::int64_t>(position_);
    if (origin == SeekOrigin::end) base = static_cast<std::int64_t>(bytes_.size());
    const std::int64_t size = static_cast<std::int64_t>(bytes_.size());
    // Compared without adding first, so a huge offset cannot overflow: from position 4 of 10
    // bytes, offsets -4 to 6 pass.
    if (offset < -base || offset > size - base) return -1;
    position_ = static_cast<std::size_t>(base + offset);
    return base + offset;
}

void GMemorySink::clear() {
    bytes_.clear();
    position_ = 0;
    closed_ = false;
}

}  // namespace orv
