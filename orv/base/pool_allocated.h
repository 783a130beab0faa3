#pragma once

#include <cstddef>
#include <new>

#include "orv/base/block_pool.h"

namespace orv {

/// A base for classes whose objects come from the shared small-block pool: many small,
/// short-lived objects (container nodes, trees, journal entries) then share its size classes.
///
/// The objects are sized blocks: a delete-expression hands the object's size back, so no block
/// carries a size record. A class deleted through a base must have a virtual destructor, which
/// it needs anyway.
class GPoolAllocated {
public:
    static void* operator new(std::size_t size) { return sharedPool().allocateSized(size); }
    /// Answers null instead of throwing, as class descriptors' `CreateInstance` expects.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        try {
            return sharedPool().allocateSized(size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static void operator delete(void* block, std::size_t size) noexcept {
        sharedPool().releaseSized(block, size);
    }
    /// Reached only when a constructor throws after a no-throw new, which passes no size: the
    /// block skips the cache rather than land in a list of the wrong class.
    static void operator delete(void* block, const std::nothrow_t&) noexcept {
        sharedPool().releaseUncached(block);
    }

protected:
    GPoolAllocated() = default;
    ~GPoolAllocated() = default;
};

}  // namespace orv
