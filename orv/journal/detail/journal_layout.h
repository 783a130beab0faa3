#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orv/journal/journal_buffer.h"

namespace orv {

class GAtom;

namespace detail {

/// A plain atom pointer takes one machine word.
inline constexpr std::size_t kJournalPointerBytes = sizeof(GAtom*);
/// A handle or link: the atom's word, then the mode byte, rounded up to a multiple of 8.
inline constexpr std::size_t kJournalReferenceBytes = (kJournalPointerBytes + 1 + 7) / 8 * 8;
/// The element count in front of an array's elements.
inline constexpr std::size_t kJournalCountBytes = 4;

/// Items start on slot boundaries only, so values are moved byte-wise, never through a cast.
template <class T>
void writeJournalValue(std::byte* at, const T& value) noexcept {
    std::memcpy(at, &value, sizeof(T));
}

template <class T>
T readJournalValue(const std::byte* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

}  // namespace detail
}  // namespace orv
