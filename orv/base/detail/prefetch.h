#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::detail {

/// How many cache lines of an object `prefetchObject` asks for: what an atom with a few fields
/// takes, the part a describe walk reads first.
inline constexpr std::size_t kPrefetchedLines = 4;
/// The bytes those lines hold, from the object's address on.
inline constexpr std::size_t kPrefetchedBytes = kPrefetchedLines * 64;

/// Asks the processor to start loading the cache line at `address`, which a walk reaches a few
/// steps later. Only a hint: nothing the program computes depends on it, and an address near
/// the end of mapped memory does not fault.
inline void prefetchLine(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

/// The same for the first `kPrefetchedLines` lines of the object at `address`, so that a walk
/// which reaches it finds it in the cache instead of waiting for memory on each of its loads.
inline void prefetchObject(const void* address) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    // A loop with a bound known here: one whose bound came in as an argument lost its
    // prefetches to the optimiser once inlined into a loop with a call in it.
    for (std::size_t line = 0; line < kPrefetchedLines; ++line)
        prefetchLine(reinterpret_cast<const void*>(first + line * 64));
}

}  // namespace orv::detail
