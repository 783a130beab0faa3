#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace orv::detail {

/// Puts `items[0, size)` in ascending order of the address `addressOf(item)` answers: a stable
/// radix sort on the address bits that differ, which beats a comparison sort on the many
/// items a teardown or a load sorts. Needs room for a second array; without it the items stay
/// as they are and the answer is false, so a caller that must have the order can sort another
/// way.
template <class Item, class AddressOf>
bool sortByAddress(Item* items, std::size_t size, AddressOf addressOf) noexcept {
    if (size < 2) return true;
    std::unique_ptr<Item[]> spare(new (std::nothrow) Item[size]);
    if (!spare) return false;
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (std::size_t at = 0; at < size; ++at) {
        const auto address = reinterpret_cast<std::uintptr_t>(addressOf(items[at]));
        low = address < low ? address : low;
        high = address > high ? address : high;
    }
    // Heap blocks are 16-byte aligned: the low bits tell no two blocks apart.
    constexpr unsigned kAlignmentBits = 4;
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    const std::uintptr_t span = (high - low) >> kAlignmentBits;
    Item* from = items;
    Item* to = spare.get();
    for (unsigned shift = 0; shift < 64 && (span >> shift) != 0; shift += kDigitBits) {
        const auto digit = [low, shift, &addressOf](const Item& item) {
            const auto offset = reinterpret_cast<std::uintptr_t>(addressOf(item)) - low;
            return ((offset >> kAlignmentBits) >> shift) & (kBuckets - 1);
        };
        std::size_t starts[kBuckets] = {};
        for (std::size_t at = 0; at < size; ++at) ++starts[digit(from[at])];
        std::size_t next = 0;
        for (std::size_t& start : starts) {
            const std::size_t count = start;
            start = next;
            next += count;
        }
        for (std::size_t at = 0; at < size; ++at) to[starts[digit(from[at])]++] = from[at];
        std::swap(from, to);
    }
    if (from != items)
        for (std::size_t at = 0; at < size; ++at) items[at] = std::move(from[at]);
    return true;
}

}  // namespace orv::detail
