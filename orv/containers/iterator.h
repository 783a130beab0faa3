#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <type_traits>

#include "orv/containers/container.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"

namespace orv {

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
/// Stepping goes in the iterator's `GDirection` along its `GOrder`, which names one of the
/// container's two orders. Stepping off either end empties the iterator. The flags `reverse`
/// (backward) and `sorted` (the secondary order) are the same two settings as booleans.
class GIterator {
public:
    GIterator() = default;
    /// On `node` of `container`, stepping in `direction` along `order`.
    GIterator(GContainer* container, GAtom* node, GDirection direction = GDirection::forward,
              GOrder order = GOrder::primary);
    /// The positional form of the constructor above, kept for existing callers: `reverse`
    /// stands for `GDirection::backward`, `sorted` for `GOrder::secondary`.
    GIterator(GContainer* container, GAtom* node, bool reverse, bool sorted = false);
    /// Where the `begin()` of the member's container is; empty when the member has no
    /// container or it is empty.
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
    GDirection direction() const noexcept { return direction_; }
    GOrder order() const noexcept { return order_; }
    void setDirection(GDirection direction) noexcept { direction_ = direction; }
    void setOrder(GOrder order) noexcept { order_ = order; }
    /// The direction and the order as flags: backward, and the secondary order.
    bool reverse() const noexcept { return direction_ == GDirection::backward; }
    bool sorted() const noexcept { return order_ == GOrder::secondary; }
    void setReverse(bool reverse) noexcept {
        direction_ = reverse ? GDirection::backward : GDirection::forward;
    }
    void setSorted(bool sorted) noexcept { order_ = sorted ? GOrder::secondary : GOrder::primary; }

    /// Two iterators are at the same place when their nodes are the same.
    bool operator==(const GIterator& other) const noexcept { return node() == other.node(); }

private:
    GAtomLink container_{nullptr, GMode::counted};
    // Members are destroyed in reverse order: the node handle goes before the container link.
    GAtomPtr node_{nullptr, GMode::ringOnly};
    GDirection direction_ = GDirection::forward;
    GOrder order_ = GOrder::primary;
};

/// What an insertion answers: the iterator on the element's node and whether it was inserted.
struct GInsertResult {
    GIterator iterator;
    bool inserted = false;
};

}  // namespace orv
