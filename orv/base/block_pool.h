#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace orv {

/// The failure the pool reports when no memory can be had and no new-handler helps.
class GBadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

/// Where a pool gets its memory from; `allocate` answers null when it has none.
struct GRawAllocator {
    void* (*allocate)(std::size_t size) noexcept;
    void (*release)(void* block) noexcept;
};

namespace detail {
void* mallocBlock(std::size_t size) noexcept;
void freeBlock(void* block) noexcept;
}  // namespace detail

/// The C library's allocator.
constexpr GRawAllocator mallocAllocator() noexcept {
    return {detail::mallocBlock, detail::freeBlock};
}

/// An allocator of small blocks that can keep freed blocks in free lists by size class (a class
/// per 8 bytes).
///
/// Blocks come in two kinds. A recorded block (`allocate`) remembers its size, so it is given
/// back without it: its rounded size sits in a header in front of it, as wide as
/// `std::max_align_t`'s alignment so that every block is aligned for any type. A sized block
/// (`allocateSized`) has no header at all: its caller, typically a class's sized `operator
/// delete`, gives the size back with it. Each kind has its own free lists, since a block of one
/// kind cannot be handed out as the other.
class GBlockPool {
public:
    static constexpr std::size_t kGranule = 8;
    static constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
    /// The largest request: its rounded size must fit the 32-bit size word.
    static constexpr std::size_t kMaxBlockSize = 0xFFFFFFF8u;

    constexpr GBlockPool() noexcept : raw_(mallocAllocator()) {}
    constexpr explicit GBlockPool(GRawAllocator raw) noexcept : raw_(raw) {}
    /// Frees the cached blocks. Blocks still handed out stay valid and must go back to a pool
    /// with the same raw allocator.
    ~GBlockPool();

    GBlockPool(const GBlockPool&) = delete;
    GBlockPool& operator=(const GBlockPool&) = delete;

    /// A block of at least `size` bytes (0 counts as 1), rounded up to a multiple of 8. When
    /// memory runs out it calls the new-handler and tries again as long as there is one, then
    /// throws `GBadAllocation`.
    void* allocate(std::size_t size);
    /// Gives a block back (null is ignored); answers the size class it was cached under, or 0
    /// when it went straight back to the raw allocator.
    std::size_t release(void* block) noexcept;

    /// A block of at least `size` bytes rounded as by `allocate`, without a size record: the raw
    /// allocator is asked for exactly the rounded size. Fails as `allocate` does.
    void* allocateSized(std::size_t size) {
        const std::size_t rounded = roundedSize(size);
        if (caching_) return allocateSizedSlow(rounded);
        if (void* block = raw_.allocate(rounded)) return block;
        waitForMemory();
        return allocateSizedSlow(rounded);
    }
    /// Gives back a block from `allocateSized` with the size it was asked for (null is
    /// ignored); answers the size class it was cached under, or 0 when it went straight back.
    std::size_t releaseSized(void* block, std::size_t size) noexcept {
        if (block == nullptr) return 0;
        const std::size_t sizeClass = (size == 0 ? kGranule : size + kGranule - 1) / kGranule;
        if (caching_ && sizeClass < listCount_) {
            cache(listCount_ + sizeClass, block);
            return sizeClass;
        }
        raw_.release(block);
        return 0;
    }
    /// Gives a block from `allocateSized` straight back to the raw allocator, for a caller that
    /// no longer knows its size (null is ignored).
    void releaseUncached(void* block) noexcept {
        if (block != nullptr) raw_.release(block);
    }
    /// Switching on creates `byteLimit / 8` empty free lists of each kind; switching off frees
    /// every cached block and the lists. `byteLimit` matters only when switching on. Throws
    /// `std::bad_alloc` with the pool unchanged when the lists cannot be allocated.
    void setCaching(bool on, std::size_t byteLimit);
    /// Frees every cached block, keeping the lists; answers whether any block was freed.
    bool releaseCachedBlocks() noexcept;

    /// Where the pool gets its memory from from now on. Blocks handed out and cached before go
    /// back through the new allocator's release, so both must agree on how to free a block.
    void setRawAllocator(GRawAllocator raw) noexcept;
    GRawAllocator rawAllocator() const noexcept { return raw_; }

    bool isCaching() const noexcept { return caching_; }
    std::size_t listCount() const noexcept { return listCount_; }
    /// The rounded size recorded for a block this pool handed out.
    static std::uint32_t blockSize(const void* block) noexcept;

    /// `count` elements of `T` (a 1, 2, 4 or 8-byte value type) in one block, copied from
    /// `source` when it is not null.
    template <class T>
    T* allocateArray(std::size_t count, const T* source = nullptr) {
        static_assert(std::is_trivially_copyable_v<T>);
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        if (count > kMaxBlockSize / sizeof(T)) throw GBadAllocation();
        T* block = static_cast<T*>(allocate(count * sizeof(T)));
        if (source != nullptr && count != 0) std::memcpy(block, source, count * sizeof(T));
        return block;
    }

    /// Copies `count` elements between blocks (which may overlap).
    template <class T>
    static void copyElements(T* to, const T* from, std::size_t count) noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        if (count != 0) std::memmove(to, from, count * sizeof(T));
    }

private:
    /// The rounded size of a request; throws `GBadAllocation` beyond `kMaxBlockSize`.
    static std::size_t roundedSize(std::size_t size) {
        if (size > kMaxBlockSize) throw GBadAllocation();
        return size == 0 ? kGranule : (size + kGranule - 1) / kGranule * kGranule;
    }
    /// Free list `list` is the recorded blocks' list of that class below `listCount_`, and the
    /// sized blocks' list of class `list - listCount_` from there on.
    void cache(std::size_t list, void* block) noexcept {
        *static_cast<void**>(block) = freeLists_[list];
        freeLists_[list] = block;
    }
    /// A sized block from its free list or the raw allocator, waiting for memory in between.
    void* allocateSizedSlow(std::size_t rounded);
    /// Calls the new-handler when there is one, so that the caller may try again; throws
    /// `GBadAllocation` when there is none.
    static void waitForMemory();
    /// Frees every cached block; answers whether there was any.
    bool freeCached() noexcept;

    GRawAllocator raw_;
    bool caching_ = false;
    std::unique_ptr<void*[]> freeLists_;
    std::size_t listCount_ = 0;
};

/// The process-wide pool behind the framework's small blocks. Caching is off unless a client
/// switches it on; it is switched off at exit.
GBlockPool& sharedPool() noexcept;

}  // namespace orv
