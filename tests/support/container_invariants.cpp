#include "tests/support/container_invariants.h"

#include <algorithm>
#include <set>
#include <string>

#include "containers/avl_tree.h"
#include "containers/hash_table.h"
#include "containers/ordered_tree.h"
#include "containers/ptr_list.h"

namespace orv::testing {
namespace {

::testing::AssertionResult checkList(const GOrderedTree& tree) {
    std::set<const GAvlTreeNode*> inTree;
    for (GAvlTreeNode* node = tree.firstSorted(); node != nullptr; node = node->successor())
        inTree.insert(node);
    std::set<const GAvlTreeNode*> onList;
    GOrderNode* previous = nullptr;
    std::uint32_t steps = 0;
    for (GOrderNode* node = tree.orderHead(); node != nullptr; node = node->orderNext()) {
        if (++steps > tree.count())
            return ::testing::AssertionFailure() << "the list is longer than the count";
        if (node->orderPrev() != previous)
            return ::testing::AssertionFailure() << "a list node's previous link is wrong";
        if (!onList.insert(node).second)
            return ::testing::AssertionFailure() << "a node is on the list twice";
        previous = node;
    }
    if (previous != tree.orderTail())
        return ::testing::AssertionFailure() << "the list does not end at its tail";
    if (onList != inTree)
        return ::testing::AssertionFailure()
               << "list and tree hold different nodes (" << onList.size() << " on the list, "
               << inTree.size() << " in the tree)";
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult checkContainer(const GAvlTree& tree) {
    const GAvlTree::NodeOrder& order = tree.nodeComparator();
    const AvlCheck check = GAvlTreeAlgorithms::verify(
        tree.root(), [&](GAvlTreeNode* a, GAvlTreeNode* b) { return order.compare(*a, *b); },
        tree.allowsDuplicates() ? AvlDuplicates::after : AvlDuplicates::refuse);
    if (!check.ok) return ::testing::AssertionFailure() << check.problem;
    if (check.count != tree.count())
        return ::testing::AssertionFailure()
               << "count " << tree.count() << " but " << check.count << " nodes";
    for (GAvlTreeNode* node = tree.firstSorted(); node != nullptr; node = node->successor()) {
        if (node->tree() != &tree)
            return ::testing::AssertionFailure() << "a node names another tree";
        if (!node->element()) return ::testing::AssertionFailure() << "a node has no element";
        constexpr auto kState = static_cast<std::uint8_t>(GMode::readOnly | GMode::noticed);
        if ((node->element().mode() & ~kState) != (tree.elementMode() & ~kState))
            return ::testing::AssertionFailure()
                   << "an element handle has mode " << int{node->element().mode()}
                   << ", the tree's mode is " << int{tree.elementMode()};
    }
    if (const auto* ordered = dynamic_cast<const GOrderedTree*>(&tree)) return checkList(*ordered);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult checkHashTable(const GHashTable& table) {
    using Node = GHashTableNode;
    auto keyOrder = [&](GPairNode* a, GPairNode* b) {
        return table.comparePairs(*static_cast<Node*>(a), *static_cast<Node*>(b));
    };
    auto elementOrder = [&](GPairNode* a, GPairNode* b) {
        return table.compareElements(*static_cast<Node*>(a), *static_cast<Node*>(b));
    };
    const AvlCheck keys = GPairKeyAlgorithms::verify(
        table.keyRoot(), keyOrder,
        table.allowDuplicatePairs() ? AvlDuplicates::after : AvlDuplicates::refuse);
    if (!keys.ok) return ::testing::AssertionFailure() << "key index: " << keys.problem;
    const AvlCheck elements = GPairElementAlgorithms::verify(
        table.elementRoot(), elementOrder,
        table.allowDuplicateElements() ? AvlDuplicates::after : AvlDuplicates::refuse);
    if (!elements.ok) return ::testing::AssertionFailure() << "element index: " << elements.problem;
    if (keys.count != table.count() || elements.count != table.count())
        return ::testing::AssertionFailure()
               << "count " << table.count() << " but " << keys.count << " nodes by key and "
               << elements.count << " by element";
    std::set<const GPairNode*> byKey;
    for (GPairNode* node = table.firstByKey(); node != nullptr; node = node->keySuccessor()) {
        byKey.insert(node);
        const auto* pair = static_cast<const Node*>(node);
        if (pair->container() != &table)
            return ::testing::AssertionFailure() << "a node names another table";
        if (!pair->element()) return ::testing::AssertionFailure() << "a node has no element";
        if (!table.allowDuplicateKeys()) {
            GPairNode* next = node->keySuccessor();
            if (next != nullptr && static_cast<const Node*>(next)->key() == pair->key())
                return ::testing::AssertionFailure() << "key " << pair->key() << " twice";
        }
    }
    std::set<const GPairNode*> byElement;
    for (GPairNode* node = table.firstByElement(); node != nullptr; node = node->elementSuccessor())
        byElement.insert(node);
    if (byKey != byElement)
        return ::testing::AssertionFailure() << "the two indices hold different nodes";
    return ::testing::AssertionSuccess();
}

std::vector<GAtom*> elementsInOrder(const GAvlTree& tree) {
    std::vector<GAtom*> result;
    for (GAvlTreeNode* node = tree.first(); node != nullptr; node = node->next())
        result.push_back(node->element().get());
    return result;
}

std::vector<GAtom*> elementsBackwards(const GAvlTree& tree) {
    std::vector<GAtom*> result;
    for (GAvlTreeNode* node = tree.last(); node != nullptr; node = node->previous())
        result.push_back(node->element().get());
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<GAtom*> elementsSorted(const GAvlTree& tree) {
    std::vector<GAtom*> result;
    for (GAvlTreeNode* node = tree.firstSorted(); node != nullptr; node = node->successor())
        result.push_back(node->element().get());
    return result;
}

}  // namespace orv::testing

namespace orv::testing {

::testing::AssertionResult checkPtrList(const GPtrList& list) {
    const std::uint8_t expectedMode =
        withoutBits(list.elementMode(), GMode::propagate | GMode::readOnly | GMode::noticed);
    if ((list.head() == nullptr) != (list.tail() == nullptr))
        return ::testing::AssertionFailure() << "only one end of the list is set";
    GListNode* previous = nullptr;
    std::uint32_t steps = 0;
    for (GListNode* node = list.head(); node != nullptr; node = node->nextNode()) {
        if (++steps > list.count())
            return ::testing::AssertionFailure()
                   << "the list is longer than its count " << list.count();
        if (node->prevNode() != previous)
            return ::testing::AssertionFailure() << "node " << steps << " has a wrong prevNode";
        if (node->ownerList() != &list)
            return ::testing::AssertionFailure() << "node " << steps << " names another list";
        if (!node->element())
            return ::testing::AssertionFailure() << "node " << steps << " has no element";
        const std::uint8_t mode =
            withoutBits(node->element().mode(), GMode::readOnly | GMode::noticed);
        if (mode != expectedMode)
            return ::testing::AssertionFailure()
                   << "node " << steps << " holds its element in mode " << int{mode}
                   << ", the list's is " << int{expectedMode};
        if (node->element().holder() != node)
            return ::testing::AssertionFailure()
                   << "node " << steps << " does not hold its element";
        previous = node;
    }
    if (steps != list.count())
        return ::testing::AssertionFailure()
               << "walked " << steps << " nodes, the count is " << list.count();
    if (previous != list.tail())
        return ::testing::AssertionFailure() << "the walk does not end at the tail";
    return ::testing::AssertionSuccess();
}

std::vector<GAtom*> elementsInOrder(const GPtrList& list) {
    std::vector<GAtom*> result;
    for (GListNode* node = list.head(); node != nullptr; node = node->nextNode())
        result.push_back(node->element().get());
    return result;
}

}  // namespace orv::testing
