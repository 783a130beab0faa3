#pragma once

#include <cstdint>

// Under AddressSanitizer every walk runs about ten times slower and freed memory waits in
// quarantine, so the scale tests run the same shapes a tenth as large there. What the sanitizers
// look for shows at that size too; the optimised build keeps the full size, where a recursion
// would overflow the stack.
namespace orv::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

/// `full`, or a tenth of it in the sanitizer build.
constexpr std::uint64_t scaledToBuild(std::uint64_t full) noexcept {
    return kSanitizedBuild ? full / 10 : full;
}

}  // namespace orv::testing
