#pragma once

#include <cstddef>
#include <new>

#include "sync/block_pool.h"

namespace orv {

/// A base for classes whose objects come from the shared small-block pool: many small,
/// short-lived objects (container nodes, trees, journal entries) then share its size classes.
class GPoolAllocated {
public:
    static void* operator new(std::size_t size) { return sharedPool().allocate(size); }
    /// Answers null instead of throwing, as class descriptors' `CreateInstance` expects.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        try {
            return sharedPool().allocate(size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static void operator delete(void* block) noexcept { sharedPool().release(block); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept {
        sharedPool().release(block);
    }

protected:
    GPoolAllocated() = default;
    ~GPoolAllocated() = default;
};

}  // namespace orv
