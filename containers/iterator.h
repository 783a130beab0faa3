#pragma once

#include "core/atom_link.h"
#include "core/atom_ptr.h"

namespace orv {

class GAtom;
class GAvlTree;
class GAvlTreeNode;
class GContainerMember;

/// A position in a tree container: the container and the current node. It keeps the container
/// alive but never the node; when the node is freed the iterator becomes empty.
///
/// Stepping follows the iteration order (`previous`/`next`) or, with `sorted`, the element
/// order (`predecessor`/`successor`); `reverse` steps backwards. Stepping off either end empties
/// the iterator.
class GIterator {
public:
    GIterator() = default;
    GIterator(GAvlTree* container, GAvlTreeNode* node, bool reverse = false, bool sorted = false);
    /// At the first node of the member's container in iteration order; empty when the member
    /// has no container or it is empty.
    explicit GIterator(GContainerMember& member);
    GIterator(const GIterator& other);
    GIterator& operator=(const GIterator& other);
    ~GIterator() = default;

    /// Moves to the neighbouring node; does nothing on an empty iterator.
    void step();
    /// Empties the node, then the container.
    void clear();

    GAvlTree* container() const noexcept;
    GAvlTreeNode* node() const noexcept;
    /// The current node's element; null without a node.
    GAtom* element() const noexcept;
    bool reverse() const noexcept { return reverse_; }
    bool sorted() const noexcept { return sorted_; }
    void setReverse(bool reverse) noexcept { reverse_ = reverse; }
    void setSorted(bool sorted) noexcept { sorted_ = sorted; }

    /// Two iterators are at the same place when their nodes are the same.
    bool operator==(const GIterator& other) const noexcept { return node() == other.node(); }

private:
    GAtomLink container_{nullptr, GMode::counted};
    // Members are destroyed in reverse order: the node handle goes before the container link.
    GAtomPtr node_{nullptr, GMode::ringOnly};
    bool reverse_ = false;
    bool sorted_ = false;
};

/// What an insertion answers: the iterator on the element's node and whether it was inserted.
struct GInsertResult {
    GIterator iterator;
    bool inserted = false;
};

}  // namespace orv
