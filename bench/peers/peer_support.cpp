/*
 * Supplies the benchmarks with cached elements, repeatable shuffles, thread timing, registration
 * and heap accounting. While a CountedBytes object is alive, global allocations and the shared
 * pool's raw blocks both pass through the counting functions and change one running total, from
 * which delta() subtracts its starting value.
 */
#include "bench/peers/peer_support.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>

#include "orv/base/block_pool.h"
#include "orv/core/atom.h"

namespace orv::peers {
namespace {

// Both variables are constant-initialized, so they are ready even for allocations made while other
// statics are being set up. They are not synchronized, so counted work must stay on one thread.
bool counting = false;
std::int64_t liveBytes = 0;

// A block with 40 usable bytes counts as 48 where size_t has 8 bytes.
std::int64_t chunkBytes(void* block) noexcept {
    return static_cast<std::int64_t>(malloc_usable_size(block) + sizeof(std::size_t));
}

double minimum(const std::vector<double>& values) {
    // An empty range has no smallest element to dereference, so it yields 0.
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

namespace detail {

void* countedMalloc(std::size_t size) noexcept {
    void* block = std::malloc(size);
    if (counting && block != nullptr) liveBytes += chunkBytes(block);
    return block;
}

void countedFree(void* block) noexcept {
    // The size has to be read before the block is freed. Blocks allocated before counting began
    // are subtracted too if they are freed during it, so the total can fall below its start.
    if (counting && block != nullptr) liveBytes -= chunkBytes(block);
    std::free(block);
}

}  // namespace detail

double threadSeconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // 2 seconds and 500000000 nanoseconds become 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void registerTimed(const std::string& name, std::function<void(benchmark::State&)> body,
                   std::vector<std::int64_t> counts) {
    for (const std::int64_t count : counts) {
        benchmark::RegisterBenchmark(name.c_str(), body)
            ->Arg(count)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
}

void registerCounted(const std::string& name, std::function<void(benchmark::State&)> body,
                     std::vector<std::int64_t> counts) {
    for (const std::int64_t count : counts) {
        benchmark::RegisterBenchmark(name.c_str(), body)->Arg(count)->Iterations(1);
    }
}

const std::vector<GAtomPtr>& elements(std::int64_t count) {
    static std::map<std::int64_t, std::vector<GAtomPtr>> made;
    // Creates an empty vector for a new count, which the check below takes as not yet filled.
    std::vector<GAtomPtr>& atoms = made[count];
    if (!atoms.empty()) return atoms;
    atoms.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) atoms.emplace_back(new GAtom(), GMode::pin);
    return atoms;
}

std::vector<GAtom*> shuffledElements(std::int64_t count, std::uint32_t salt) {
    const std::vector<GAtomPtr>& atoms = elements(count);
    std::vector<GAtom*> order;
    order.reserve(atoms.size());
    for (const std::uint32_t index : shuffledIndices(count, salt))
        order.push_back(atoms[index].get());
    return order;
}

std::vector<std::uint32_t> shuffledIndices(std::int64_t count, std::uint32_t salt) {
    std::vector<std::uint32_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0u);
    // The salt shifts the seed, so equal counts and salts repeat the same permutation while
    // another salt gives a different one.
    std::mt19937_64 random(0x5eed0000u + salt);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

// The allocator is exchanged before counting starts. Only one object may be alive at a time,
// because any destructor switches counting off for all.
CountedBytes::CountedBytes() : start_(liveBytes) {
    sharedPool().setRawAllocator({detail::countedMalloc, detail::countedFree});
    counting = true;
}

CountedBytes::~CountedBytes() {
    counting = false;
    // Both allocators free with free(), so blocks handed out under either go back correctly.
    sharedPool().setRawAllocator(mallocAllocator());
}

std::int64_t CountedBytes::delta() const noexcept {
    return liveBytes - start_;
}

}  // namespace orv::peers
