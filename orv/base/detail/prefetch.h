#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::detail {

/// How many cache lines of an object `prefetchObject` asks for: what an atom with a few fields
/// takes, the part a describe walk reads first.
inline constexpr std::size_t kPrefetchedLines = 4;

/// Asks the processor to start loading the first lines of the object at `address`, so that a
/// walk which reaches it a few steps later finds it in the cache instead of waiting for memory
/// on each of its loads. Only a hint: nothing the program computes depends on it, and an
/// address near the end of mapped memory does not fault.
inline void prefetchObject(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::uintptr_t kLine = 64;
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t line = 0; line < kPrefetchedLines; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(first + line * kLine));
#else
    (void)address;
#endif
}

}  // namespace orv::detail
