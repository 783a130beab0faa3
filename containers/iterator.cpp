/*
 * Moves through a tree while holding the container, so the tree outlives the loop, but not the
 * node. The two direction flags are read at each step, so changing them midway takes effect on the
 * next one.
 */
#include "containers/iterator.h"

#include "containers/avl_tree.h"
#include "containers/container_member.h"

namespace orv {

GIterator::GIterator(GAvlTree* container, GAvlTreeNode* node, bool reverse, bool sorted)
    : container_(container, GMode::counted),
      node_(node, GMode::ringOnly),
      reverse_(reverse),
      sorted_(sorted) {}

GIterator::GIterator(GContainerMember& member) {
    GAvlTree* container = member.existingContainer();
    if (container == nullptr) return;
    *this = container->begin();
}

GIterator::GIterator(const GIterator& other)
    : container_(other.container_.get(), GMode::counted),
      node_(other.node_.get(), GMode::ringOnly),
      reverse_(other.reverse_),
      sorted_(other.sorted_) {}

GIterator& GIterator::operator=(const GIterator& other) {
    if (this == &other) return *this;
    container_.assign(other.container_.get());
    node_.assign(other.node_.get());
    reverse_ = other.reverse_;
    sorted_ = other.sorted_;
    return *this;
}

void GIterator::step() {
    GAvlTreeNode* current = node();
    if (current == nullptr) return;
    // With iteration order 5, 2, 9, a step from 5 reaches 2, or 9 when sorted. In reverse it falls
    // off the front, or reaches 2 when sorted.
    GAvlTreeNode* neighbour = reverse_ ? (sorted_ ? current->predecessor() : current->previous())
                                       : (sorted_ ? current->successor() : current->next());
    node_.assign(neighbour);
    // Released after the node handle has been emptied, since this link may be the last hold on the
    // tree.
    if (neighbour == nullptr) container_.assign(nullptr);
}

void GIterator::clear() {
    node_.assign(nullptr);
    container_.assign(nullptr);
}

GAvlTree* GIterator::container() const noexcept {
    return static_cast<GAvlTree*>(container_.get());
}

GAvlTreeNode* GIterator::node() const noexcept {
    return static_cast<GAvlTreeNode*>(node_.get());
}

GAtom* GIterator::element() const noexcept {
    GAvlTreeNode* current = node();
    return current == nullptr ? nullptr : current->element().get();
}

}  // namespace orv
