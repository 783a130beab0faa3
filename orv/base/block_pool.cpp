/*
 * Hands out memory blocks in size classes and keeps released ones in free lists while caching is
 * on. Blocks from allocate carry their rounded size in a header, which release reads back; blocks
 * from allocateSizedSlow have none. Both kinds share one array of lists, headed blocks in the
 * first half and headerless ones in the second. When the raw allocator fails, the new-handler runs
 * and the request is tried again.
 */
#include "orv/base/block_pool.h"

#include <cstdlib>

#include "orv/base/detail/never_destroyed.h"

namespace orv {
namespace {

// The link lies in the first bytes of the free block itself, so it may be read or written only
// while nobody uses the block.
void*& nextFree(void* block) noexcept {
    return *static_cast<void**>(block);
}

// Valid only for blocks with a header; for others this would touch memory in front of the block.
std::uint32_t& sizeWord(void* block) noexcept {
    return *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(block) -
                                             GBlockPool::kHeaderSize);
}

void* headerOf(void* block) noexcept {
    return static_cast<unsigned char*>(block) - GBlockPool::kHeaderSize;
}

constinit detail::NeverDestroyed<GBlockPool> sharedPoolInstance;

struct SwitchOffAtExit {
    // Switching off frees the cached blocks and sends later releases straight to the raw
    // allocator. The limit is ignored when switching off.
    ~SwitchOffAtExit() {
        if (sharedPoolInstance.get().isCaching()) sharedPoolInstance.get().setCaching(false, 4096);
    }
} switchOffAtExit;

}  // namespace

void* detail::mallocBlock(std::size_t size) noexcept {
    return std::malloc(size);
}

void detail::freeBlock(void* block) noexcept {
    std::free(block);
}

// Blocks go back through whichever allocator is set at that time, so change it only while none are
// in use or cached.
void GBlockPool::setRawAllocator(GRawAllocator raw) noexcept {
    raw_ = raw;
}

GBlockPool::~GBlockPool() {
    freeCached();
}

// Returning means "try again": a handler that neither frees memory, throws nor ends the program
// makes the callers loop forever.
void GBlockPool::waitForMemory() {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw GBadAllocation();
    handler();
}

void* GBlockPool::allocate(std::size_t size) {
    const std::size_t rounded = roundedSize(size);
    const std::size_t sizeClass = rounded / kGranule;
    for (;;) {
        if (caching_ && sizeClass < listCount_ && freeLists_[sizeClass] != nullptr) {
            void* block = freeLists_[sizeClass];
            freeLists_[sizeClass] = nextFree(block);
            return block;
        }
        if (void* header = raw_.allocate(rounded + kHeaderSize)) {
            void* block = static_cast<unsigned char*>(header) + kHeaderSize;
            // The rounded size is stored so that release finds the same class that allocate
            // searches. The word survives caching, since the link lies behind it.
            sizeWord(block) = static_cast<std::uint32_t>(rounded);
            return block;
        }
        waitForMemory();
    }
}

void* GBlockPool::allocateSizedSlow(std::size_t rounded) {
    const std::size_t sizeClass = rounded / kGranule;
    for (;;) {
        // The list count is read afresh each round: a new-handler may switch caching.
        if (caching_ && sizeClass < listCount_) {
            // With a listCount_ of 4, class 1 uses slot 5 here, while headed blocks of that class
            // use slot 1.
            void*& list = freeLists_[listCount_ + sizeClass];
            if (void* block = list) {
                list = nextFree(block);
                return block;
            }
        }
        if (void* block = raw_.allocate(rounded)) return block;
        waitForMemory();
    }
}

// Returns the class of a cached block, and 0 for null or a block given back to the raw allocator.
std::size_t GBlockPool::release(void* block) noexcept {
    if (block == nullptr) return 0;
    const std::size_t sizeClass = sizeWord(block) / kGranule;
    if (caching_ && sizeClass < listCount_) {
        cache(sizeClass, block);
        return sizeClass;
    }
    raw_.release(headerOf(block));
    return 0;
}

// A new limit has no effect while caching is already on; switch it off first.
void GBlockPool::setCaching(bool on, std::size_t byteLimit) {
    if (on && !caching_) {
        // The array first: when it cannot be had the pool must stay as it was, since a list
        // count without lists would be walked when the cache is freed.
        const std::size_t count = byteLimit / kGranule;
        // make_unique sets every pointer to null, so all lists start empty.
        freeLists_ = std::make_unique<void*[]>(2 * count);
        listCount_ = count;
    } else if (!on && caching_) {
        // Must precede the reset, as it walks the lists by listCount_.
        freeCached();
        freeLists_.reset();
        listCount_ = 0;
    }
    caching_ = on;
}

bool GBlockPool::releaseCachedBlocks() noexcept {
    return freeCached();
}

bool GBlockPool::freeCached() noexcept {
    bool freedAny = false;
    for (std::size_t i = 0; i < listCount_; ++i) {
        while (void* block = freeLists_[i]) {
            // The link must be read before the block is released.
            freeLists_[i] = nextFree(block);
            raw_.release(headerOf(block));
            freedAny = true;
        }
        while (void* block = freeLists_[listCount_ + i]) {
            freeLists_[listCount_ + i] = nextFree(block);
            raw_.release(block);
            freedAny = true;
        }
    }
    return freedAny;
}

// Gives the rounded size, which may exceed the size asked for.
std::uint32_t GBlockPool::blockSize(const void* block) noexcept {
    return sizeWord(const_cast<void*>(block));
}

GBlockPool& sharedPool() noexcept {
    return sharedPoolInstance.get();
}

}  // namespace orv
