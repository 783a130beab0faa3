#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "sync/block_pool.h"

namespace {

// A burst of small blocks given back in the order they came, the archive frames' pattern.
void allocateAndRelease(benchmark::State& state, bool caching) {
    orv::GBlockPool pool;
    pool.setCaching(caching, 4096);
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<void*> blocks(64);
    for (auto _ : state) {
        for (void*& block : blocks) block = pool.allocate(size);
        for (void* block : blocks) pool.release(block);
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
BENCHMARK(BM_Malloc)->Arg(8)->Arg(40)->Arg(256);

}  // namespace
