/*
 * Times a round of block allocations followed by their release, once through malloc and once
 * through sharedPool(), so the two can be read side by side. A namespace-scope initializer
 * registers a fixed-size and a mixed-size row for each allocator. The size list and the block
 * array are built before the loop, so the timed part holds only the allocator calls and the two
 * loops around them.
 */
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/peer_support.h"
#include "orv/base/block_pool.h"

namespace orv::peers {
namespace {

// Block sizes the framework asks for most: handles, links, nodes and small arrays.
constexpr std::size_t kMixedSizes[] = {16, 24, 40, 64, 96, 128, 192, 256};
constexpr std::size_t kFixedSize = 64;

std::vector<std::size_t> requestSizes(std::int64_t count, bool mixed) {
    std::vector<std::size_t> sizes(static_cast<std::size_t>(count), kFixedSize);
    if (!mixed) return sizes;
    // The constant seed gives both allocators the same sequence of sizes, so two mixed rows of
    // equal count differ only in the allocator.
    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kMixedSizes) - 1);
    for (std::size_t& size : sizes) size = kMixedSizes[pick(random)];
    return sizes;
}

struct Malloc {
    static void* allocate(std::size_t size) { return std::malloc(size); }
    static void release(void* block) { std::free(block); }
};

struct SharedPool {
    static void* allocate(std::size_t size) { return sharedPool().allocate(size); }
    static void release(void* block) { sharedPool().release(block); }
};

// Every block allocated, then every block freed in the order it came: a container filled and
// destroyed.
template <class Allocator, bool Mixed>
void allocateThenFree(benchmark::State& state) {
    const auto sizes = requestSizes(state.range(0), Mixed);
    std::vector<void*> blocks(sizes.size());
    // Tested for the malloc rows as well, so a caching pool skips both sides instead of leaving
    // half a comparison.
    if (sharedPool().isCaching()) {
        state.SkipWithError("the shared pool is caching; the comparison is with caching off");
        return;
    }
    for (auto _ : state) {
        timeThread(state, [&] {
            for (std::size_t i = 0; i < sizes.size(); ++i)
                blocks[i] = Allocator::allocate(sizes[i]);
            for (void* block : blocks) Allocator::release(block);
        });
        benchmark::DoNotOptimize(blocks.data());
    }
}

template <class Allocator>
void registerRow(const std::string& row) {
    registerTimed("pool/fixed/" + row, allocateThenFree<Allocator, false>);
    registerTimed("pool/mixed/" + row, allocateThenFree<Allocator, true>);
}

[[maybe_unused]] const bool registered = [] {
    registerRow<Malloc>("malloc");
    registerRow<SharedPool>("sharedPool");
    return true;
}();

}  // namespace
}  // namespace orv::peers
