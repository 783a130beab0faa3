/*
 * Replaces the global allocation functions so that a test can make one chosen allocation fail and
 * count the blocks still in use. Every form of operator new, and the raw allocator offered to
 * block pools, goes through allocateBlock, which first asks shouldFail whether this request is the
 * armed one. Every form of operator delete goes through releaseBlock. The countdown, the hit flag,
 * the pause flag and the live count are globals shared by all of them.
 */
#include "tests/support/allocation_failure.h"

#include <cstdlib>

namespace orv::testing {
namespace {

// Plain globals: replaced allocation functions may run before any static constructor.
std::size_t countdown = 0;  // 0: disarmed
bool failureHit = false;
bool paused = false;
std::int64_t liveBlocks = 0;

// Counts one allocation request; true when it is the one armed to fail.
bool shouldFail() noexcept {
    // A paused request returns before the countdown is touched, so it uses up none of the armed
    // count.
    if (paused || countdown == 0) return false;
    // Armed with 3, the countdown goes to 2, then 1, and the third request brings it to 0 and
    // fails. Zero also means disarmed, so one arming gives one failure and later requests succeed.
    if (--countdown != 0) return false;
    failureHit = true;
    return true;
}

void* allocateBlock(std::size_t size, std::size_t alignment) noexcept {
    if (shouldFail()) return nullptr;
    // malloc may answer null for size 0, which would look like a failed allocation; operator new
    // must return a real block even then.
    if (size == 0) size = 1;
    void* block = nullptr;
    // Stricter alignments round the size up: 20 bytes at alignment 64 become (20 + 63) / 64 * 64 =
    // 64.
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else {
        // aligned_alloc wants a size that is a multiple of the alignment.
        block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    // Only blocks really obtained count, so an injected failure leaves the live count unchanged.
    if (block != nullptr) ++liveBlocks;
    return block;
}

void releaseBlock(void* block) noexcept {
    // Deleting null is legal and must not lower the live count.
    if (block == nullptr) return;
    --liveBlocks;
    // free takes blocks from both malloc and aligned_alloc, so the delete forms need neither size
    // nor alignment.
    std::free(block);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* block = allocateBlock(size, alignment)) return block;
    throw std::bad_alloc();
}

void* rawAllocate(std::size_t size) noexcept {
    return allocateBlock(size, alignof(std::max_align_t));
}

}  // namespace

void armAllocationFailure(std::size_t n) noexcept {
    countdown = n;
    failureHit = false;
}

void disarmAllocationFailure() noexcept {
    // The hit flag is left alone, so it can still be read after disarming; only arming clears it.
    countdown = 0;
}

bool allocationFailureHit() noexcept {
    return failureHit;
}

std::int64_t liveAllocationCount() noexcept {
    return liveBlocks;
}

// Remembers the earlier state so that pauses nest: the end of an inner pause does not end the
// outer one. The live count keeps moving during a pause.
AllocationFailurePause::AllocationFailurePause() noexcept : wasPaused_(paused) {
    paused = true;
}

AllocationFailurePause::~AllocationFailurePause() {
    paused = wasPaused_;
}

GRawAllocator failingRawAllocator() noexcept {
    return {rawAllocate, releaseBlock};
}

// The pool's present allocator is saved in the initialiser list, before the body replaces it; the
// destructor puts it back.
FailingRawAllocatorPlug::FailingRawAllocatorPlug(GBlockPool& pool) noexcept
    : pool_(pool), previous_(pool.rawAllocator()) {
    pool.setRawAllocator(failingRawAllocator());
}

FailingRawAllocatorPlug::~FailingRawAllocatorPlug() {
    pool_.setRawAllocator(previous_);
}

}  // namespace orv::testing

// The replaceable global allocation functions, every form a program may call.

using orv::testing::allocateBlock;
using orv::testing::allocateOrThrow;
using orv::testing::releaseBlock;

void* operator new(std::size_t size) {
    return allocateOrThrow(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size, alignof(std::max_align_t));
}
// The nothrow forms report the armed failure as null, where the plain forms throw std::bad_alloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateBlock(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateBlock(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateBlock(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateBlock(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    releaseBlock(block);
}
void operator delete[](void* block) noexcept {
    releaseBlock(block);
}
void operator delete(void* block, std::size_t) noexcept {
    releaseBlock(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    releaseBlock(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    releaseBlock(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    releaseBlock(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    releaseBlock(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    releaseBlock(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    releaseBlock(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    releaseBlock(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseBlock(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseBlock(block);
}
