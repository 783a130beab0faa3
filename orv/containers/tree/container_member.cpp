/*
 * Lets an atom use a tree container that exists only once it is needed. Queries and clear() go
 * through existingContainer and treat null as empty, while insertions go through container(),
 * which creates the tree by way of createContainer. The member keeps its own mode, so a tree
 * created later still starts with it, less the propagate bit.
 */
#include "orv/containers/tree/container_member.h"

#include "orv/containers/pin.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/core/archive.h"

namespace orv {

void GContainerMember::describe(GArchive& archive) {
    describeCollection(archive, mode_);
}

GContainer* GContainerMember::newContainer() const {
    return createContainer();
}

GAvlTree* GContainerMember::container() {
    return static_cast<GAvlTree*>(ensureContainer());
}

void GContainerMember::setMode(std::uint8_t mode) {
    if (GAvlTree* tree = existingContainer()) tree->setElementMode(mode);
    mode_ = mode;
}

void GContainerMember::clear() {
    if (GAvlTree* tree = existingContainer()) tree->clear();
}

void GContainerMember::assignFrom(GContainerMember& other) {
    if (&other == this) return;
    GAvlTree* source = other.existingContainer();
    // An empty source returns before container() is called, so no tree is created just to be left
    // empty.
    if (source == nullptr || source->isEmpty()) {
        clear();
        return;
    }
    GAvlTree* target = container();
    const std::uint8_t mine = target->elementMode();
    const std::uint8_t theirs = source->elementMode();
    // With both sides counted, the one pairing that goes unpinned is a target that is not
    // read-only and a source that is.
    const bool pin = (mine & GMode::counted) != 0 && (theirs & GMode::counted) != 0 &&
                     ((mine & GMode::readOnly) != 0 || (theirs & GMode::readOnly) == 0);
    GPinArray pins;
    if (pin) {
        // An element in both trees is also in the smaller one, so with 3 and 1000 elements 3 pins
        // cover the shared ones. They must be in place before target->clear() and last until the
        // inserts are done.
        GAvlTree* smaller = target->count() < source->count() ? target : source;
        pins.reserve(smaller->count());
        for (GAvlTreeNode* node = smaller->first(); node != nullptr; node = node->next())
            pins.add(node->element().get());
    }
    target->clear();
    for (GAvlTreeNode* node = source->first(); node != nullptr; node = node->next())
        target->insertElement(node->element().get());
}

std::uint32_t GContainerMember::count() const noexcept {
    GAvlTree* tree = existingContainer();
    return tree == nullptr ? 0 : tree->count();
}

bool GContainerMember::contains(GAtom* element) {
    GAvlTree* tree = existingContainer();
    if (element == nullptr || tree == nullptr) return false;
    return tree->contains(element);
}

GIterator GContainerMember::begin() {
    return GIterator(*this);
}

GInsertResult GContainerMember::insertElement(GAtom* element) {
    GInsertResult result;
    // A null element returns the default result and creates no container.
    if (element == nullptr) return result;
    result.inserted = container()->insertAndNotify(result.iterator, element);
    return result;
}

GAvlTree* GContainerMember::existingContainer() const noexcept {
    return static_cast<GAvlTree*>(linkedContainer());
}

std::uint8_t GContainerMember::containerMode() const noexcept {
    return withoutBits(mode_, GMode::propagate);
}

GAvlTree* GTreeMember::createContainer() const {
    return new GAvlTree(containerMode());
}

}  // namespace orv
