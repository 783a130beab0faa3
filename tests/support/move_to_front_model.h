#pragma once

#include <list>

namespace orv::testing {

/// The first entry of `list` that satisfies `matches`, moved to the front; null when none does.
/// The standard-list model of the format classes' lookups.
template <class Entry, class Predicate>
Entry* modelFindToFront(std::list<Entry>& list, Predicate matches) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!matches(*it)) continue;
        list.splice(list.begin(), list, it);
        return &list.front();
    }
    return nullptr;
}

}  // namespace orv::testing
