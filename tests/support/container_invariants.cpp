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

/// Both indices of a keyed container (heights, balances, parents, order, the duplicate rules),
/// the same nodes in both, counted once, every node's container pointer; `sameKey` tells two
/// adjacent nodes of the key index apart when keys must be unique, `checkNode` checks a node's
/// own handles.
template <class Node, class Container, class SameKey, class CheckNode>
::testing::AssertionResult checkPairContainer(const Container& container, bool uniqueKeys,
                                              SameKey&& sameKey, CheckNode&& checkNode) {
    auto keyOrder = [&](GPairNode* a, GPairNode* b) {
        return container.comparePairs(*static_cast<Node*>(a), *static_cast<Node*>(b));
    };
    auto elementOrder = [&](GPairNode* a, GPairNode* b) {
        return container.compareElements(*static_cast<Node*>(a), *static_cast<Node*>(b));
    };
    const GPairDuplicates duplicates = container.duplicates();
    const AvlCheck keys =
        GPairKeyAlgorithms::verify(container.keyRoot(), keyOrder,
                                   duplicates.pairs ? AvlDuplicates::after : AvlDuplicates::refuse);
    if (!keys.ok) return ::testing::AssertionFailure() << "key index: " << keys.problem;
    const AvlCheck elements = GPairElementAlgorithms::verify(
        container.elementRoot(), elementOrder,
        duplicates.elements ? AvlDuplicates::after : AvlDuplicates::refuse);
    if (!elements.ok) return ::testing::AssertionFailure() << "element index: " << elements.problem;
    if (keys.count != container.count() || elements.count != container.count())
        return ::testing::AssertionFailure()
               << "count " << container.count() << " but " << keys.count << " nodes by key and "
               << elements.count << " by element";
    std::set<const GPairNode*> byKey;
    for (GPairNode* node = container.firstByKey(); node != nullptr; node = node->keySuccessor()) {
        byKey.insert(node);
        const auto* pair = static_cast<const Node*>(node);
        if (pair->container() != &container)
            return ::testing::AssertionFailure() << "a node names another container";
        if (auto check = checkNode(*pair); !check) return check;
        GPairNode* next = node->keySuccessor();
        if (uniqueKeys && next != nullptr && sameKey(*pair, *static_cast<const Node*>(next)))
            return ::testing::AssertionFailure() << "a key is there twice";
    }
    std::set<const GPairNode*> byElement;
    for (GPairNode* node = container.firstByElement(); node != nullptr;
         node = node->elementSuccessor())
        byElement.insert(node);
    if (byKey != byElement)
        return ::testing::AssertionFailure() << "the two indices hold different nodes";
    return ::testing::AssertionSuccess();
}

/// Whether `handle` has `mode`, leaving aside the bits that follow its state.
::testing::AssertionResult hasMode(const GAtomPtr& handle, std::uint8_t mode, const char* what) {
    constexpr auto kState = static_cast<std::uint8_t>(GMode::readOnly | GMode::noticed);
    if ((handle.mode() & ~kState) == (mode & ~kState)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a " << what << " handle has mode "
                                         << int{handle.mode()} << ", expected " << int{mode};
}

}  // namespace

::testing::AssertionResult checkHashTable(const GHashTable& table) {
    return checkPairContainer<GHashTableNode>(
        table, !table.allowDuplicateKeys(),
        [](const GHashTableNode& a, const GHashTableNode& b) { return a.key() == b.key(); },
        [](const GHashTableNode& node) -> ::testing::AssertionResult {
            if (!node.element()) return ::testing::AssertionFailure() << "a node has no element";
            return ::testing::AssertionSuccess();
        });
}

::testing::AssertionResult checkPtrMap(const GPtrMap& map) {
    const std::uint8_t keyMode = withoutBits(map.keyMode(), GMode::propagate);
    const std::uint8_t valueMode = withoutBits(map.valueMode(), GMode::propagate);
    return checkPairContainer<GPtrMapNode>(
        map, !map.allowDuplicateKeys(),
        [&map](const GPtrMapNode& a, const GPtrMapNode& b) {
            return map.keyComparator().compare(a.key().get(), b.key().get()) == 0;
        },
        [&](const GPtrMapNode& node) -> ::testing::AssertionResult {
            if (!node.key()) return ::testing::AssertionFailure() << "a node has no key";
            if (!node.value()) return ::testing::AssertionFailure() << "a node has no value";
            if (auto check = hasMode(node.key(), keyMode, "key"); !check) return check;
            return hasMode(node.value(), valueMode, "value");
        });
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
