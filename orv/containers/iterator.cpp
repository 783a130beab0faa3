/*
 * Moves a position through a container by asking the container itself for neighbours and elements,
 * so nothing here depends on how its nodes are linked. A position is two handles: a counted one
 * that keeps the container alive and a ring-only one that leaves the node free to die. Running off
 * an end empties both, while direction and order stay set for a later `reposition`.
 */
#include "orv/containers/iterator.h"

#include "orv/containers/container.h"
#include "orv/containers/container_home.h"

namespace orv {

GIterator::GIterator(GContainer* container, GAtom* node, GDirection direction, GOrder order)
    : container_(container, GMode::counted),
      node_(node, GMode::ringOnly),
      direction_(direction),
      order_(order) {}

GIterator::GIterator(GContainer* container, GAtom* node, bool reverse, bool sorted)
    : GIterator(container, node, reverse ? GDirection::backward : GDirection::forward,
                sorted ? GOrder::secondary : GOrder::primary) {}

GIterator::GIterator(GContainerHome& member) {
    GContainer* container = member.linkedContainer();
    // The member initialisers have already made an empty iterator, so returning here leaves a
    // valid one.
    if (container == nullptr) return;
    *this = container->begin();
}

GIterator::GIterator(const GIterator& other)
    : container_(other.container_.get(), GMode::counted),
      node_(other.node_.get(), GMode::ringOnly),
      direction_(other.direction_),
      order_(other.order_) {}

GIterator& GIterator::operator=(const GIterator& other) {
    if (this == &other) return *this;
    container_.assign(other.container_.get());
    node_.assign(other.node_.get());
    direction_ = other.direction_;
    order_ = other.order_;
    return *this;
}

void GIterator::step() {
    GAtom* current = node_.get();
    GContainer* walked = container();
    // A node that died has emptied its handle while the container may still be held, so each is
    // tested.
    if (current == nullptr || walked == nullptr) return;
    GAtom* neighbour = walked->neighbourOf(*current, direction_, order_);
    node_.assign(neighbour);
    // Past the end the container is released too, so a finished iterator does not keep it alive.
    if (neighbour == nullptr) container_.assign(nullptr);
}

void GIterator::clear() {
    // The node handle leaves first, because releasing the container may free it together with its
    // nodes.
    node_.assign(nullptr);
    container_.assign(nullptr);
}

void GIterator::reposition(GContainer* container, GAtom* node) {
    // The container is taken before the node, so a node of it never outlives its last holder.
    container_.assign(container);
    node_.assign(node);
}

GContainer* GIterator::container() const noexcept {
    return static_cast<GContainer*>(container_.get());
}

GAtom* GIterator::element() const {
    GAtom* current = node_.get();
    GContainer* walked = container();
    if (current == nullptr || walked == nullptr) return nullptr;
    return walked->elementOf(*current);
}

}  // namespace orv
