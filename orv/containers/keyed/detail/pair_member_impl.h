/*
 * Gives an atom's keyed field its operations while the table behind it may not exist yet. Reads go
 * through `existingTable` and answer as for an empty table, whereas `table` makes one on first
 * use, with `createTable` choosing its settings.
 */
#pragma once

// The operations of `GPairMember`, included by the member of each keyed family together with
// its container's header and instantiated there.

#include "orv/containers/keyed/pair_member.h"
#include "orv/core/atom_ptr.h"

namespace orv {

template <class Container, class Key>
Container* GPairMember<Container, Key>::table() {
    return static_cast<Container*>(ensureContainer());
}

template <class Container, class Key>
GContainer* GPairMember<Container, Key>::newContainer() const {
    return createTable();
}

template <class Container, class Key>
Container* GPairMember<Container, Key>::existingTable() const noexcept {
    return static_cast<Container*>(linkedContainer());
}

template <class Container, class Key>
GInsertResult GPairMember<Container, Key>::insertElement(Key key, GAtom* element) {
    // The value-initialised key is reserved as no key: with an integer key, inserting under 0
    // answers `end()` and `inserted` false. The test comes before `table()`, so a refused
    // insertion creates no table.
    if (key == Key{} || element == nullptr) {
        GInsertResult refused;
        refused.iterator = end();
        return refused;
    }
    return table()->insertElement(key, element);
}

template <class Container, class Key>
GIterator GPairMember<Container, Key>::begin() {
    Container* existing = existingTable();
    if (existing == nullptr) return end();
    return existing->begin();
}

template <class Container, class Key>
GIterator GPairMember<Container, Key>::end() const {
    // Asked of the class rather than an object, so it works without a table.
    return Container::endIterator();
}

template <class Container, class Key>
std::uint32_t GPairMember<Container, Key>::count() const noexcept {
    Container* existing = existingTable();
    return existing == nullptr ? 0 : existing->count();
}

}  // namespace orv
