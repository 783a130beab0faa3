/*
 * Keeps a tree's nodes on a doubly linked list as well, so that iteration order can differ from
 * sorted order. Insertion links a node into the tree first and then the list, and removal goes the
 * other way round. Loading either builds both from the loaded elements or visits the elements of
 * the nodes in place, after replacing the nodes if the count differs. Since the list holds
 * nothing, its pointers must be cleared or relinked before the nodes they name are freed.
 */
#include "orv/containers/tree/ordered_tree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "orv/core/archive.h"

namespace orv {

void GOrderedTree::onDuplicateDropped(GAvlTreeNode* dropped) {
    // The cast below is valid only for nodes of this tree's node class, so others are passed over.
    if (!dropped->classInfo()->IsKindOf(&nodeClass())) return;
    takeOffList(static_cast<GOrderNode*>(dropped));
}

void GOrderedTree::copyTo(GAvlTree* other) {
    // Copying to itself must stop here, or clear() would empty the source before the walk.
    if (other == nullptr || other == this) return;
    other->clear();
    for (GAvlTreeNode* node = first(); node != nullptr; node = node->next())
        other->insertElement(node->element().get());
}

void GOrderedTree::describeElements(std::uint32_t count, GArchive& archive) {
    if (buildsFromLoadedElements(count, archive) && orderHead() == nullptr) {
        // The list keeps the loaded order whatever the tree's order is.
        std::vector<GAtomPtr> nodes;
        loadElementNodes(count, archive, nodes);
        std::vector<GAvlTreeNode*> sorted;
        // Linking the root may fail (adoption allocates), and the pins then free the nodes: the
        // list names them only once the tree holds them.
        if (sortLoadedNodes(nodes, sorted)) {
            linkBalanced(sorted);
            listInLoadedOrder(nodes, true);
            return;
        }
        // The re-sort drops duplicates off the list, which must be there first.
        listInLoadedOrder(nodes, false);
        try {
            resortLoadedNodes(nodes, archive);
        } catch (...) {
            // The nodes vector lets go of its nodes as the exception leaves, so the list must not
            // go on naming them.
            storeOrderHead(nullptr);
            storeOrderTail(nullptr);
            throw;
        }
        return;
    }
    // With 3 nodes here and a count of 5, the old nodes go and a skeleton of 5 takes their place;
    // a count of 0 leaves the tree and list empty. Equal counts reuse the nodes and their list
    // order.
    if (count != this->count()) {
        beforeChange();
        // The list would otherwise name the nodes the new skeleton frees.
        storeOrderHead(nullptr);
        storeOrderTail(nullptr);
        setRoot(nullptr);
        if (count > 0) buildSkeleton(count);
        rebuildListInSortedOrder();
        setCount(count);
    }
    const bool plain = archive.isPlainVisit();
    for (GOrderNode* node = orderHead(); node != nullptr;) {
        // Read ahead, because the node may be unlinked and freed before the loop moves on.
        GOrderNode* next = node->orderNext();
        // Held across the visit, so a plain visit that drops it leaves it alive for the record.
        GAtomPtr element(node->element().get(), plain ? GMode::pin : GMode::plain);
        node->describeElement(archive);
        if (!node->element()) {
            if (!plain) {
                unlinkNode(node);
            } else {
                // On a list A, B, C, losing B's element gives a record of kind before with A as
                // reference; losing A's gives atFront with no reference. The neighbour must be
                // read now, while the node is still on the list.
                GAvlTreeNode* previous = node->previous();
                GChangeRecord record{
                    GChangeKind::atFront, element.get(), 0, node, nullptr, nullptr};
                if (previous != nullptr) {
                    record.kind = GChangeKind::before;
                    record.referenceElement = previous->element().get();
                    record.referenceNode = previous;
                }
                // The record names the node until notifyRemoved has returned, so it has to outlive
                // its unlinking.
                GAtomPtr keepNode(node, GMode::normal);
                notifyBeforeRemoval(record);
                unlinkNode(node);
                GChangeRecord removed = record;
                notifyRemoved(removed, true);
            }
        }
        node = next;
    }
    if (archive.asksForResort()) resort(archive);
}

void GOrderedTree::unlinkNode(GAvlTreeNode* node) {
    // A node of another tree must not get past this, as unlinking it would alter this list's ends.
    if (node == nullptr || node->tree() != this) return;
    GAtomPtr keep(node, GMode::normal);
    // The list goes first, while the tree still links the node. The base call may drop the tree's
    // hold on it, and keep carries it to the end of the method.
    takeOffList(static_cast<GOrderNode*>(node));
    GAvlTree::unlinkNode(node);
}

void GOrderedTree::takeOffList(GOrderNode* node) {
    ListEnds ends{*this};
    GOrderList::unlink(ends, node);
}

void GOrderedTree::linkIntoList(GOrderNode* node, GInsertPosition where, GOrderNode* reference) {
    ListEnds ends{*this};
    GOrderList::linkAt(ends, node, where, reference);
}

void GOrderedTree::insertQuietly(GAtom* element) {
    if (element == nullptr) return;
    GAtomPtr hold(nullptr, GMode::normal);
    hold.assign(createNode(element));
    auto* node = static_cast<GOrderNode*>(hold.get());
    // If the structure refuses the node, it never reaches the list and goes when hold releases it.
    if (linkIntoStructure(node)) linkIntoList(node, GInsertPosition::atEnd);
}

void GOrderedTree::rebuildListInSortedOrder() {
    GOrderNode* previous = nullptr;
    for (GAvlTreeNode* sorted = firstSorted(); sorted != nullptr; sorted = sorted->successor()) {
        auto* node = static_cast<GOrderNode*>(sorted);
        node->setOrderPrev(previous);
        if (previous != nullptr) previous->setOrderNext(node);
        previous = node;
    }
    // The last node may still carry a next pointer from an earlier order, so it is cut here. In an
    // empty tree the loop never runs, and head and tail both become null.
    if (previous != nullptr) previous->setOrderNext(nullptr);
    storeOrderHead(static_cast<GOrderNode*>(firstSorted()));
    storeOrderTail(previous);
}

// Neither the head of an empty result nor the last node's next pointer is written, so the list
// must be empty and the nodes without a next neighbour on entry.
void GOrderedTree::listInLoadedOrder(const std::vector<GAtomPtr>& nodes, bool filledOnly) {
    beforeChange();
    GOrderNode* previous = nullptr;
    for (const GAtomPtr& held : nodes) {
        auto* node = static_cast<GOrderNode*>(held.get());
        if (filledOnly && !node->element()) continue;
        node->setOrderPrev(previous);
        if (previous == nullptr) {
            storeOrderHead(node);
        } else {
            previous->setOrderNext(node);
        }
        previous = node;
    }
    storeOrderTail(previous);
}

// The base check comes first, because the list is judged against the tree's sorted walk and count.
// Both node vectors are sorted by address, for the membership search and for finding repeats.
GContainerCheck GOrderedTree::verify() const {
    GContainerCheck check = GAvlTree::verify();
    if (!check.ok) return check;
    std::vector<const GAvlTreeNode*> inTree;
    inTree.reserve(count());
    for (GAvlTreeNode* node = firstSorted(); node != nullptr; node = node->successor())
        inTree.push_back(node);
    std::sort(inTree.begin(), inTree.end());
    std::vector<const GAvlTreeNode*> onList;
    onList.reserve(count());
    // The walk stops one node past the count, so a cycle ends it too.
    GOrderNode* previous = nullptr;
    for (GOrderNode* node = orderHead(); node != nullptr; node = node->orderNext()) {
        const std::string where =
            "list node " + std::to_string(onList.size() + 1) + " (" + describeAtom(node) + ")";
        if (onList.size() == count()) {
            check.fail("the list is longer than the count " + std::to_string(count()) + ": " +
                       where + " follows the last");
            return check;
        }
        if (node->orderPrev() != previous)
            check.fail(where + " names " + describeAtom(node->orderPrev()) +
                       " as its previous node, not " + describeAtom(previous));
        if (!std::binary_search(inTree.begin(), inTree.end(), node))
            check.fail(where + " is not in the tree");
        // Stopping at the first bad node keeps the walk from following its next pointer.
        if (!check.ok) return check;
        onList.push_back(node);
        previous = node;
    }
    if (previous != orderTail()) {
        check.fail("the list ends at " + describeAtom(previous) + ", not at its tail " +
                   describeAtom(orderTail()));
        return check;
    }
    std::sort(onList.begin(), onList.end());
    if (const auto twice = std::adjacent_find(onList.begin(), onList.end()); twice != onList.end())
        check.fail("list node " + describeAtom(*twice) + " is on the list twice");
    else if (onList.size() != inTree.size())
        check.fail("the list holds " + std::to_string(onList.size()) + " nodes, the tree " +
                   std::to_string(inTree.size()));
    return check;
}

}  // namespace orv
