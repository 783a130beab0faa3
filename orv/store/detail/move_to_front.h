#pragma once

#include <algorithm>
#include <vector>

namespace orv::detail {

/// The first element of `list` that satisfies `matches`, moved to the front with the elements
/// before it shifted back one place; null when none does. Only swaps elements, so it never
/// allocates.
template <class T, class Predicate>
T* findAndMoveToFront(std::vector<T>& list, Predicate matches) noexcept {
    const auto found = std::find_if(list.begin(), list.end(), matches);
    if (found == list.end()) return nullptr;
    std::rotate(list.begin(), found, found + 1);
    return &list.front();
}

}  // namespace orv::detail
