#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <type_traits>

#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GContainer;
class GContainerHome;

/// The node an iterator is on, given as whichever node class of its container's family the
/// caller names: it converts to a pointer of that class (checked in debug builds) and compares
/// as a pointer. The iterator's container stays family-neutral this way.
class GNodePointer {
public:
    explicit GNodePointer(GAtom* node) noexcept : node_(node) {}

    template <class Node>
    requires std::derived_from<Node, GAtom>
    operator Node*() const noexcept {
        assert((node_ == nullptr || node_->classInfo()->IsKindOf(&Node::classDescriptor)) &&
               "the iterator is on a node of another container family");
        return static_cast<Node*>(node_);
    }
    GAtom* get() const noexcept { return node_; }
    explicit operator bool() const noexcept { return node_ != nullptr; }

    friend bool operator==(const GNodePointer& a, const GNodePointer& b) noexcept {
        return a.node_ == b.node_;
    }
    /// Exact for every node class, so no comparison has to go through the conversion.
    template <class Pointer>
    requires std::is_pointer_v<Pointer> &&
        std::derived_from<std::remove_cv_t<std::remove_pointer_t<Pointer>>, GAtom>
    friend bool operator==(const GNodePointer& a, Pointer b) noexcept { return a.node_ == b; }
    friend bool operator==(const GNodePointer& a, std::nullptr_t) noexcept {
        return a.node_ == nullptr;
    }

private:
    GAtom* node_;
};

/// A position in a container: the container and the current node. It keeps the container
/// alive but never the node; when the node is freed the iterator becomes empty.
///
/// Stepping follows the container's primary order or, with `sorted`, its secondary order (see
/// `GOrder`: for the tree family the element order, for keyed containers the key order);
/// `reverse` steps backwards. Stepping off either end empties the iterator.
class GIterator {
public:
    GIterator() = default;
    GIterator(GContainer* container, GAtom* node, bool reverse = false, bool sorted = false);
    /// At the first node of the member's container in iteration order; empty when the member
    /// has no container or it is empty.
    explicit GIterator(GContainerHome& member);
    GIterator(const GIterator& other);
    GIterator& operator=(const GIterator& other);
    ~GIterator() = default;

    /// Moves to the neighbouring node; does nothing on an empty iterator.
    void step();
    /// Empties the node, then the container.
    void clear();
    /// Moves onto `node` of `container`, keeping the direction and order flags.
    void reposition(GContainer* container, GAtom* node);

    GContainer* container() const noexcept;
    GNodePointer node() const noexcept { return GNodePointer(node_.get()); }
    /// The current node's element; null without a node.
    GAtom* element() const;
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
