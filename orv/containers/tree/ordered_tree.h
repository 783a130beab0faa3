#pragma once

#include <cstdint>
#include <vector>

#include "orv/containers/linked_list_algorithms.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/order_node.h"

namespace orv {

/// The part `GPtrSet` and `GPtrMultiset` share: the tree, ordered by address for lookups, plus
/// a doubly linked list of the nodes in the order the caller chose, which is the iteration
/// order. A node is on the list exactly while it is in the tree.
class GOrderedTree : public GAvlTree {
public:
    using GAvlTree::GAvlTree;

    void onDuplicateDropped(GAvlTreeNode* node) override;
    /// Clears `other`, then inserts every element into it in iteration order.
    void copyTo(GAvlTree* other) override;
    /// Rebuilds a skeleton with a sorted list when the count changes, hands the elements out in
    /// list order and drops the nodes that lost theirs.
    void describeElements(std::uint32_t count, GArchive& archive) override;
    /// Takes the node off the list, then out of the tree.
    void unlinkNode(GAvlTreeNode* node) override;
    /// The tree's check, then the list's: its links both ways, its ends, and that it holds
    /// each node of the tree exactly once.
    GContainerCheck verify() const override;
    GAvlTreeNode* first() const override { return orderHead(); }
    GAvlTreeNode* last() const override { return orderTail(); }

    virtual GOrderNode* orderHead() const noexcept = 0;
    virtual GOrderNode* orderTail() const noexcept = 0;

protected:
    /// Compare first, then `beforeChange` on the container, then store.
    virtual void storeOrderHead(GOrderNode* node) = 0;
    virtual void storeOrderTail(GOrderNode* node) = 0;
    /// The class a node of this container must be of for the list to know it.
    virtual const GClassInfo& nodeClass() const noexcept = 0;

    /// Joins the node's list neighbours and clears its own links.
    void takeOffList(GOrderNode* node);
    /// Puts the unlisted `node` at `where` in the list (after or before `reference`, a listed
    /// node, for those positions).
    void linkIntoList(GOrderNode* node, GInsertPosition where, GOrderNode* reference = nullptr);
    /// Inserts `element` into the tree and appends it to the list, without notifications; used
    /// to fill a clone that nobody holds yet and by copies from other trees.
    void insertQuietly(GAtom* element) override;

private:
    /// The list's ends as the list algorithm changes them.
    struct ListEnds {
        GOrderedTree& tree;
        GOrderNode* head() const noexcept { return tree.orderHead(); }
        GOrderNode* tail() const noexcept { return tree.orderTail(); }
        void setHead(GOrderNode* node) { tree.storeOrderHead(node); }
        void setTail(GOrderNode* node) { tree.storeOrderTail(node); }
    };

    void rebuildListInSortedOrder();
    /// Lists the nodes of `nodes` in their loaded order, only those holding an element when
    /// `filledOnly`.
    void listInLoadedOrder(const std::vector<GAtomPtr>& nodes, bool filledOnly);
};

}  // namespace orv
