#pragma once

#include "orv/containers/avl_algorithms.h"

namespace orv::detail {

/// Visits the subtree of `top` in the index `T` depth first, right subtree before left: `enter`
/// as a node is reached, `leave` once both its subtrees are done, with the node's depth below
/// `top` (1 for `top`). `leave` may free the node: nothing reads it afterwards. No recursion, so
/// a degenerate tree needs no stack.
template <AvlNodeTraits T, class Enter, class Leave>
void walkRightFirst(typename T::Node* top, Enter enter, Leave leave) {
    using Node = typename T::Node;
    Node* node = top;
    int at = 1;
    enter(*node, at);
    for (;;) {
        Node* below = T::right(node) != nullptr ? T::right(node) : T::left(node);
        if (below != nullptr) {
            node = below;
            enter(*node, ++at);
            continue;
        }
        // Both subtrees are done: leave the node, then go on to its parent's left subtree or
        // leave the parent too. A parent still names its right child once that is gone, so
        // only its left link, which names a live node, is asked.
        for (;;) {
            Node* parent = node == top ? nullptr : T::parent(node);
            const bool wasRight = parent != nullptr && T::left(parent) != node;
            leave(node, at);
            if (parent == nullptr) return;
            node = parent;
            --at;
            if (wasRight && T::left(node) != nullptr) {
                node = T::left(node);
                enter(*node, ++at);
                break;
            }
        }
    }
}

}  // namespace orv::detail
