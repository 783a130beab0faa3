#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::detail {

/// How many cache lines of an object `prefetchObject` asks for: what an atom with a few fields
/// takes, the part a describe walk reads first.
inline constexpr std::size_t kPrefetchedLines = 4;
/// The bytes those lines hold, from the object's address on.
inline constexpr std::size_t kPrefetchedBytes = kPrefetchedLines * 64;

/// Asks the processor to start loading the first `lines` cache lines of the object at
/// `address`, so that a walk which reaches it a few steps later finds it in the cache instead
/// of waiting for memory on each of its loads. Only a hint: nothing the program computes
/// depends on it, and an address near the end of mapped memory does not fault.
inline void prefetchObject(const void* address, std::size_t lines = kPrefetchedLines) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t line = 0; line < lines; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(first + line * 64));
#else
    (void)address;
    (void)lines;
#endif
}

}  // namespace orv::detail
