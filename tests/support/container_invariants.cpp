#include "tests/support/container_invariants.h"

#include <algorithm>
#include <set>
#include <string>

#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ordered_tree.h"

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

namespace {

::testing::AssertionResult asAssertion(const GContainerCheck& check) {
    if (check.ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << check.problem;
}

}  // namespace

::testing::AssertionResult checkHashTable(const GHashTable& table) {
    return asAssertion(table.verify());
}

::testing::AssertionResult checkPtrMap(const GPtrMap& map) {
    return asAssertion(map.verify());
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
    return asAssertion(list.verify());
}

std::vector<GAtom*> elementsInOrder(const GPtrList& list) {
    std::vector<GAtom*> result;
    for (GListNode* node = list.head(); node != nullptr; node = node->nextNode())
        result.push_back(node->element().get());
    return result;
}

}  // namespace orv::testing
