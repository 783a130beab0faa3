/*
 * Supplies the set or multiset behind a container member and passes positional insertions on to
 * it, after narrowing the base's container to the concrete class.
 */
#include "orv/containers/tree/set_member.h"

#include <cassert>

#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"

namespace orv {

GSetMember::GSetMember(std::uint8_t mode, GSetMember& other) : GContainerMember(mode) {
    assignFrom(other);
}

GAvlTree* GSetMember::createContainer() const {
    return new GPtrSet(containerMode());
}

GPtrSet* GSetMember::set() {
    GAvlTree* tree = container();
    // Checked only where assertions are enabled; otherwise the cast below relies on the container
    // being a set or derived from one.
    assert(tree->classInfo()->IsKindOf(&GPtrSet::classDescriptor) &&
           "a set member holds another kind of container");
    return static_cast<GPtrSet*>(tree);
}

bool GSetMember::insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                          GAtom* reference) {
    return set()->insertAt(position, element, where, reference);
}

GAvlTree* GMultisetMember::createContainer() const {
    return new GPtrMultiset(containerMode());
}

GPtrMultiset* GMultisetMember::multiset() {
    GAvlTree* tree = container();
    assert(tree->classInfo()->IsKindOf(&GPtrMultiset::classDescriptor) &&
           "a multiset member holds another kind of container");
    return static_cast<GPtrMultiset*>(tree);
}

// The reference is an iterator, not an atom, because equal elements have several nodes and the
// element alone would not tell which is meant.
bool GMultisetMember::insertAt(GIterator& position, GAtom* element, GInsertPosition where,
                               const GIterator& reference) {
    return multiset()->insertAt(position, element, where, reference);
}

}  // namespace orv
