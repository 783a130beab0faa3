#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::detail {

/// How many cache lines of an object `prefetchObject` asks for: what an atom with a few fields
/// takes, the part a describe walk reads first.
inline constexpr std::size_t kPrefetchedLines = 4;
/// The bytes those lines hold, from the object's address on.
inline constexpr std::size_t kPrefetchedBytes = kPrefetchedLines * 64;

/// Asks the processor to start loading the first lines of the object at `address`, so that a
/// walk which reaches it a few steps later finds it in the cache instead of waiting for memory
/// on each of its loads. Only a hint: nothing the program computes depends on it, and an
/// address near the end of mapped memory does not fault.
inline void prefetchObject(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    for (std::uintptr_t at = first; at < first + kPrefetchedBytes; at += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
#else
    (void)address;
#endif
}

}  // namespace orv::detail
