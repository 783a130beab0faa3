#pragma once

#include <cassert>
#include <concepts>

#include "orv/containers/change_record.h"

namespace orv {

/// Describes the links of a doubly linked list's node type to `ListAlgorithms`: how to read and
/// change a node's neighbours. `Hold` keeps a node alive while the algorithms relink it (a
/// counted handle where the forward links own the nodes, nothing where the links are plain).
template <class T>
concept ListNodeTraits = requires(typename T::Node* node) {
    typename T::Node;
    typename T::Hold;
    requires std::constructible_from<typename T::Hold, typename T::Node*>;
    { T::previous(node) } -> std::same_as<typename T::Node*>;
    { T::next(node) } -> std::same_as<typename T::Node*>;
    T::setPrevious(node, node);
    T::setNext(node, node);
};

/// The ends of one list as the algorithms change them: its container's head and tail fields.
template <class E, class Node>
concept ListEnds = requires(E& ends, Node* node) {
    { ends.head() } -> std::same_as<Node*>;
    { ends.tail() } -> std::same_as<Node*>;
    ends.setHead(node);
    ends.setTail(node);
};

/// The linking of a doubly linked list, written once over a node description: the iteration
/// lists of sets and multisets and the pointer list use it.
///
/// Every link is written through the traits, which compare first; a node that a step may unlink
/// from its last holder is held first.
template <ListNodeTraits T>
class ListAlgorithms {
public:
    using Node = typename T::Node;
    using Hold = typename T::Hold;

    /// Puts the unlinked `node` between `before` and `after`, neighbours in the list (null for
    /// an end).
    template <ListEnds<Node> Ends>
    static void linkBetween(Ends& ends, Node* node, Node* before, Node* after) {
        assert(node != nullptr && "linking no node");
        assert((before == nullptr ? ends.head() : T::next(before)) == after &&
               "the two neighbours are not adjacent");
        // The node takes its links first, so `after` never loses its last holder on the way.
        T::setPrevious(node, before);
        T::setNext(node, after);
        if (before == nullptr) {
            ends.setHead(node);
        } else {
            T::setNext(before, node);
        }
        if (after == nullptr) {
            ends.setTail(node);
        } else {
            T::setPrevious(after, node);
        }
    }

    /// Links the unlinked `node` at `where`: the end, the front, or after or before `reference`
    /// (a node of the list, required for those two).
    template <ListEnds<Node> Ends>
    static void linkAt(Ends& ends, Node* node, GInsertPosition where, Node* reference) {
        switch (where) {
            case GInsertPosition::after:
                assert(reference != nullptr && "after needs a reference node");
                linkBetween(ends, node, reference, T::next(reference));
                return;
            case GInsertPosition::before:
                assert(reference != nullptr && "before needs a reference node");
                linkBetween(ends, node, T::previous(reference), reference);
                return;
            case GInsertPosition::atFront:
                linkBetween(ends, node, nullptr, ends.head());
                return;
            case GInsertPosition::appendIfAbsent:
            case GInsertPosition::atEnd:
            case GInsertPosition::atIndex:
                linkBetween(ends, node, ends.tail(), nullptr);
                return;
        }
    }

    /// Takes `node` out of the list: its neighbours (or the ends) are joined and its own links
    /// cleared. The caller keeps the node alive afterwards.
    template <ListEnds<Node> Ends>
    static void unlink(Ends& ends, Node* node) {
        assert(node != nullptr && "unlinking no node");
        Hold keep(node);
        Node* before = T::previous(node);
        Node* after = T::next(node);
        if (before == nullptr) {
            ends.setHead(after);
        } else {
            T::setNext(before, after);
        }
        if (after == nullptr) {
            ends.setTail(before);
        } else {
            T::setPrevious(after, before);
        }
        T::setPrevious(node, nullptr);
        T::setNext(node, nullptr);
    }
};

}  // namespace orv
