/*
 * Replaces the global `operator new` and `operator delete` of the program it is linked into. While
 * a `ReplayedAddresses` is in force, blocks are cut one after another from a single arena, so the
 * same sequence of requests gets the same addresses each time; otherwise they come from the C
 * heap. The state is plain globals without locking, so allocation during a replay must stay on one
 * thread.
 */
#include "tests/support/replayed_addresses.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace orv::testing {
namespace {

constexpr std::size_t kArenaSize = std::size_t{64} << 20;

unsigned char* arenaBase = nullptr;
std::size_t arenaUsed = 0;
bool replaying = false;

// Decides by address, not by `replaying`, because a block may be released in another state than
// the one it was allocated in.
bool inArena(const void* block) noexcept {
    const auto* byte = static_cast<const unsigned char*>(block);
    return arenaBase != nullptr && byte >= arenaBase && byte < arenaBase + kArenaSize;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    // Even an empty request needs an address of its own; in the arena, size 0 would share it with
    // the next block.
    if (size == 0) size = 1;
    if (!replaying) {
        if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
        // The size is rounded up to a multiple of the alignment: 40 bytes at 32 become 64.
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    // Rounds the offset up: after 10 used bytes, a request aligned to 16 starts at 16.
    const std::size_t start = (arenaUsed + alignment - 1) / alignment * alignment;
    // A full arena yields null, which the throwing forms turn into `std::bad_alloc`; it does not
    // fall back to the heap.
    if (start + size > kArenaSize) return nullptr;
    arenaUsed = start + size;
    return arenaBase + start;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Arena blocks are left in place, so releases do not affect later addresses within a replay.
void release(void* block) noexcept {
    if (block == nullptr || inArena(block)) return;
    std::free(block);
}

}  // namespace

ReplayedAddresses::ReplayedAddresses() noexcept {
    // The arena is obtained once and kept, so later replays share its base. Starting over at
    // offset 0 hands out the same memory again, so blocks of an earlier replay must no longer be
    // in use.
    if (arenaBase == nullptr) arenaBase = static_cast<unsigned char*>(std::malloc(kArenaSize));
    arenaUsed = 0;
    replaying = arenaBase != nullptr;
}

ReplayedAddresses::~ReplayedAddresses() {
    replaying = false;
}

// Leaves `arenaUsed` alone, so the replay resumes where it stopped. Restoring the saved flag lets
// pauses nest.
ReplayedAddresses::Pause::Pause() noexcept : wasReplaying_(replaying) {
    replaying = false;
}

ReplayedAddresses::Pause::~Pause() {
    replaying = wasReplaying_;
}

}  // namespace orv::testing

namespace {
constexpr std::size_t kPlain = alignof(std::max_align_t);
}  // namespace

using orv::testing::allocate;
using orv::testing::allocateOrThrow;
using orv::testing::release;

void* operator new(std::size_t size) {
    return allocateOrThrow(size, kPlain);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size, kPlain);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
// All delete forms ignore size and alignment, as `std::free` takes blocks from `malloc` and
// `aligned_alloc` alike.
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
