#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orv/core/atom_ptr.h"

namespace orv::peers {

/// The two element counts every workload runs at.
constexpr std::int64_t kSmall = 100'000;
constexpr std::int64_t kLarge = 1'000'000;

/// CPU time of the calling thread, so another developer's build on the shared cores does not
/// count against whichever side happened to run beside it.
double threadSeconds() noexcept;

/// Times `work` on the thread clock and reports it as the iteration's manual time.
template <class Work>
void timeThread(benchmark::State& state, Work&& work) {
    const double start = threadSeconds();
    work();
    state.SetIterationTime(threadSeconds() - start);
}

/// Registers `body` as `name/N` for both element counts: one iteration per repetition, thread
/// time, five repetitions reported as their minimum (and mean, so the noise shows).
void registerTimed(const std::string& name, std::function<void(benchmark::State&)> body,
                   std::vector<std::int64_t> counts = {kSmall, kLarge});

/// Registers a measurement that reports only counters (no meaningful time).
void registerCounted(const std::string& name, std::function<void(benchmark::State&)> body,
                     std::vector<std::int64_t> counts = {kSmall, kLarge});

/// `count` pinned atoms, created once per count and kept for the whole run, so every
/// container sees the same element addresses.
const std::vector<GAtomPtr>& elements(std::int64_t count);

/// Raw element pointers in a fixed shuffled order (seed fixed per `salt`), the order the
/// workloads insert, look up and erase in.
std::vector<GAtom*> shuffledElements(std::int64_t count, std::uint32_t salt);

/// Index permutation of 0..count-1 with a fixed seed.
std::vector<std::uint32_t> shuffledIndices(std::int64_t count, std::uint32_t salt);

/// Bytes of heap memory in use, counted through the replaced global allocation functions and
/// the shared pool's raw allocator while `CountedBytes` is alive. Each block counts with the
/// allocator's own overhead (usable size plus its size word), as the heap spends it.
class CountedBytes {
public:
    CountedBytes();
    ~CountedBytes();
    CountedBytes(const CountedBytes&) = delete;
    CountedBytes& operator=(const CountedBytes&) = delete;

    /// Bytes allocated minus bytes freed since construction.
    std::int64_t delta() const noexcept;

private:
    std::int64_t start_;
};

namespace detail {
/// malloc and free that count while a `CountedBytes` is alive.
void* countedMalloc(std::size_t size) noexcept;
void countedFree(void* block) noexcept;
}  // namespace detail

}  // namespace orv::peers
