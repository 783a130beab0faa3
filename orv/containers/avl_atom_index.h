#pragma once

#include <cstdint>

#include "orv/containers/avl_algorithms.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_mode.h"

namespace orv {

/// Keeps an atom node alive with a normal access while the AVL algorithms relink it.
template <class Node>
class AvlAtomHold {
public:
    AvlAtomHold() = default;
    explicit AvlAtomHold(Node* node) : handle_(node, GMode::counted) {}
    AvlAtomHold(const AvlAtomHold&) = delete;
    AvlAtomHold& operator=(const AvlAtomHold&) = delete;

    Node* get() const noexcept { return static_cast<Node*>(handle_.get()); }
    /// Takes `node` before letting go of the one held before.
    void reset(Node* node) { handle_.assign(node); }

private:
    GAtomPtr handle_{nullptr, GMode::counted};
};

/// Counted child links: stored with `assign`, which takes the new target before releasing the
/// old one.
template <>
struct AvlLinkAccess<GAtomLink> {
    template <class Node>
    static Node* get(const GAtomLink& link) noexcept {
        return static_cast<Node*>(link.get());
    }
    template <class Node>
    static void set(GAtomLink& link, Node* value) {
        link.assign(value);
    }
};

/// Stores into atom nodes: compare first, and only on a change run the node's `beforeChange`,
/// so the node is reported to its database before any of its fields moves.
struct AvlAtomChanges {
    static constexpr bool kReportsChanges = true;
    template <class Node>
    static void beforeChange(Node* node) {
        node->beforeChange();
    }
};

/// The index of an atom node: nodes are held with a normal access while relinked, and every
/// change runs the node's `beforeChange` first. An index whose nodes another index owns (plain
/// pointers only) uses `AvlMemberIndex` with `AvlNoHold` and `AvlAtomChanges` instead.
template <class Node, auto Left, auto Right, auto Parent, auto Balance>
using AvlAtomIndex =
    AvlMemberIndex<Node, Left, Right, Parent, Balance, AvlAtomHold<Node>, AvlAtomChanges>;

}  // namespace orv
