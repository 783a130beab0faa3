#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

/// Where a journal buffer gets its block from. `reallocate` behaves as the C library's
/// `realloc` (a null block asks for a new one) and answers null when it has no memory;
/// `release` frees a block it handed out. A test plugs in its own pair to make growth fail or
/// to watch the sizes asked for, without allocating them.
struct GJournalMemory {
    void* (*reallocate)(void* block, std::size_t size) noexcept;
    void (*release)(void* block) noexcept;
};

/// The C library's `realloc` and `free`.
GJournalMemory mallocJournalMemory() noexcept;

/// The value journal's memory: one block in which a recorder lays down values and a player
/// reads them back, every item in a whole number of 4-byte slots. The block is kept from copy
/// to copy, and after each copy its size is adapted to what the copies need.
///
/// A block that cannot grow raises `g_rollback_error`, leaving the buffer as it was.
class GJournalBuffer {
public:
    static constexpr std::size_t kSlot = 4;
    static constexpr std::size_t kInitialSize = 512;
    /// The smallest block a growing buffer asks for.
    static constexpr std::size_t kMinimumGrowth = 32;
    /// A growth that would have to double a block of this many bytes or more is refused.
    static constexpr std::uint64_t kSizeLimit = 2684354560u;

    /// A block of 512 bytes; throws `g_rollback_error` when it cannot be had.
    explicit GJournalBuffer(GJournalMemory memory = mallocJournalMemory());
    ~GJournalBuffer();

    GJournalBuffer(const GJournalBuffer&) = delete;
    GJournalBuffer& operator=(const GJournalBuffer&) = delete;

    /// `size` rounded up to whole slots.
    static constexpr std::size_t slotsFor(std::size_t size) noexcept {
        return (size + kSlot - 1) / kSlot * kSlot;
    }

    /// Reserves `size` bytes (rounded up to whole slots) behind the end. Throws
    /// `g_rollback_error` when the block cannot grow enough; nothing changes then.
    void reserve(std::size_t size);
    /// Reserves `size` bytes, zeroes their slots and answers where they start (the cursor),
    /// moving the cursor past them. Throws as `reserve`.
    std::byte* append(std::size_t size);
    /// The next `size` bytes to read (the cursor), moving the cursor past their slots. Throws
    /// `std::out_of_range` when fewer are left before the end: a description read back in
    /// another shape than it was recorded.
    const std::byte* take(std::size_t size);
    /// Reads from the start again.
    void rewind() noexcept { cursor_ = 0; }
    /// Forgets every value (cursor and end back at the start), keeping the block.
    void clear() noexcept { cursor_ = end_ = 0; }
    /// After a copy: counts it, adapts the target size and the block to what the copies need,
    /// and empties the buffer (see the journal's copy).
    void adaptAfterCopy() noexcept;

    std::size_t targetSize() const noexcept { return targetSize_; }
    std::size_t capacity() const noexcept { return capacity_; }
    /// Bytes reserved so far.
    std::size_t size() const noexcept { return end_; }
    /// Offset of the next byte to write or read.
    std::size_t cursor() const noexcept { return cursor_; }
    std::uint32_t reallocationCount() const noexcept { return reallocationCount_; }
    std::uint32_t useCount() const noexcept { return useCount_; }
    const std::byte* data() const noexcept { return block_; }

private:
    GJournalMemory memory_;
    std::byte* block_ = nullptr;
    std::size_t targetSize_ = kInitialSize;
    std::size_t capacity_ = kInitialSize;
    std::size_t cursor_ = 0;
    std::size_t end_ = 0;
    std::uint32_t reallocationCount_ = 1;
    std::uint32_t useCount_ = 1000;
};

}  // namespace orv
