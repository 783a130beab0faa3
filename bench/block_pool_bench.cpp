/*
 * Times bursts of 64 equal-sized blocks, allocated and then released in the same order, from the
 * pool with and without its cache and from malloc as the baseline. Two helpers hold the loops for
 * the plain and the sized pool calls, and thin wrappers pick the caching flag. With glibc, a
 * further benchmark reports memory instead of time: the heap bytes a filled set takes per element.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orv/base/block_pool.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A burst of small blocks given back in the order they came, the archive frames' pattern.
void allocateAndRelease(benchmark::State& state, bool caching) {
    orv::GBlockPool pool;
    pool.setCaching(caching, 4096);
    const auto size = static_cast<std::size_t>(state.range(0));
    // Made once outside the loop, so the vector's own allocation is not timed. Its length also
    // sets the item count, where one item is an allocation together with its release.
    std::vector<void*> blocks(64);
    for (auto _ : state) {
        for (void*& block : blocks) block = pool.allocate(size);
        for (void* block : blocks) pool.release(block);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}

// The same burst as objects of pool-allocated classes make it: sized blocks.
void allocateAndReleaseSized(benchmark::State& state, bool caching) {
    orv::GBlockPool pool;
    pool.setCaching(caching, 4096);
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<void*> blocks(64);
    for (auto _ : state) {
        for (void*& block : blocks) block = pool.allocateSized(size);
        // The sized release takes the block's size again, so the caller has to remember it. Here
        // one value serves the whole burst.
        for (void* block : blocks) pool.releaseSized(block, size);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}

void BM_PoolWithoutCache(benchmark::State& state) {
    allocateAndRelease(state, false);
}
void BM_PoolWithCache(benchmark::State& state) {
    allocateAndRelease(state, true);
}
void BM_PoolSizedWithoutCache(benchmark::State& state) {
    allocateAndReleaseSized(state, false);
}
void BM_PoolSizedWithCache(benchmark::State& state) {
    allocateAndReleaseSized(state, true);
}

void BM_Malloc(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<void*> blocks(64);
    for (auto _ : state) {
        for (void*& block : blocks) block = std::malloc(size);
        for (void* block : blocks) std::free(block);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}

BENCHMARK(BM_PoolWithoutCache)->Arg(8)->Arg(40)->Arg(256);
BENCHMARK(BM_PoolWithCache)->Arg(8)->Arg(40)->Arg(256);
BENCHMARK(BM_PoolSizedWithoutCache)->Arg(8)->Arg(40)->Arg(256);
BENCHMARK(BM_PoolSizedWithCache)->Arg(8)->Arg(40)->Arg(256);
BENCHMARK(BM_Malloc)->Arg(8)->Arg(40)->Arg(256);

#if defined(__GLIBC__)
// The heap bytes a set takes per element, nodes and their pool blocks included, as the C
// library counts them: what the pool's per-block overhead costs a container.
void BM_SetBytesPerElement(benchmark::State& state) {
    const auto count = state.range(0);
    std::vector<orv::GAtomPtr> elements;
    // The vector and the elements take their memory before the first heap reading, so the
    // difference measured below covers the set and not what it points to.
    elements.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        elements.emplace_back(new orv::GAtom(), orv::GMode::pin);
    }
    double bytes = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        {
            orv::GAtomPtr set(new orv::GPtrSet(), orv::GMode::normal);
            auto& container = static_cast<orv::GPtrSet&>(*set);
            for (const orv::GAtomPtr& element : elements) container.insertElement(element.get());
            // Has to be read inside the inner scope while the set is alive, since its memory may
            // be given back at the brace. If 48,000 more bytes are in use for 1,000 elements, the
            // counter shows 48.
            bytes = static_cast<double>(mallinfo2().uordblks - before);
        }
    }
    state.counters["bytesPerElement"] = bytes / static_cast<double>(count);
}

// One pass will do, as the result is a heap difference and not a time, and the loop keeps only the
// last pass's value.
BENCHMARK(BM_SetBytesPerElement)->Arg(1000)->Arg(10000)->Iterations(1);
#endif

}  // namespace
