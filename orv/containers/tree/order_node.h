#pragma once

#include "orv/containers/linked_list_algorithms.h"
#include "orv/containers/tree/avl_tree_node.h"

namespace orv {

/// A tree node that is also on its container's iteration-order list; the common part of
/// `GSetNode` and `GMultisetNode`.
class GOrderNode : public GAvlTreeNode {
public:
    using GAvlTreeNode::GAvlTreeNode;
    GOrderNode() noexcept = default;
    /// Copies the element and the list neighbours.
    GOrderNode(const GOrderNode& other) = default;

    void describe(GArchive& archive) override;
    GAvlTreeNode* previous() const override { return orderPrev(); }
    GAvlTreeNode* next() const override { return orderNext(); }

    GOrderNode* orderPrev() const noexcept { return static_cast<GOrderNode*>(orderPrev_); }
    GOrderNode* orderNext() const noexcept { return static_cast<GOrderNode*>(orderNext_); }
    /// Compare first; `beforeChange` on the node only on a change.
    void setOrderPrev(GOrderNode* node);
    void setOrderNext(GOrderNode* node);

private:
    // Plain pointers, kept as atoms so that archives may swizzle them like any pointer field.
    GAtom* orderPrev_ = nullptr;
    GAtom* orderNext_ = nullptr;
};

/// The iteration-order links of an order node, for the list algorithm. The links are plain
/// pointers (the tree owns the nodes), so relinking holds nothing.
struct GOrderListIndex {
    using Node = GOrderNode;
    struct Hold {
        explicit Hold(Node*) noexcept {}
    };
    static Node* previous(Node* node) noexcept { return node->orderPrev(); }
    static Node* next(Node* node) noexcept { return node->orderNext(); }
    static void setPrevious(Node* node, Node* previous) { node->setOrderPrev(previous); }
    static void setNext(Node* node, Node* next) { node->setOrderNext(next); }
};

using GOrderList = ListAlgorithms<GOrderListIndex>;

}  // namespace orv
