/*
 * Turns the containers' own consistency checks into test assertions and lists their elements as
 * plain vectors for comparison. Each check calls verify on the container and passes the result
 * through one shared conversion, which puts the reported problem into the failure message. The
 * listing functions follow the node links directly, so their results also show whether those links
 * agree.
 */
#include "tests/support/container_invariants.h"

#include <algorithm>
#include <string>

#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ordered_tree.h"

namespace orv::testing {

namespace {

::testing::AssertionResult asAssertion(const GContainerCheck& check) {
    if (check.ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << check.problem;
}

}  // namespace

::testing::AssertionResult checkContainer(const GAvlTree& tree) {
    return asAssertion(tree.verify());
}

::testing::AssertionResult checkHashTable(const GHashTable& table) {
    return asAssertion(table.verify());
}

::testing::AssertionResult checkPtrMap(const GPtrMap& map) {
    return asAssertion(map.verify());
}

// The vector holds bare pointers and keeps nothing alive, so it is only good while the atoms are.
std::vector<GAtom*> elementsInOrder(const GAvlTree& tree) {
    std::vector<GAtom*> result;
    for (GAvlTreeNode* node = tree.first(); node != nullptr; node = node->next())
        result.push_back(node->element().get());
    return result;
}

// Follows the previous links and then reverses, so the result should equal elementsInOrder; a
// difference points to links that disagree by direction.
std::vector<GAtom*> elementsBackwards(const GAvlTree& tree) {
    std::vector<GAtom*> result;
    for (GAvlTreeNode* node = tree.last(); node != nullptr; node = node->previous())
        result.push_back(node->element().get());
    std::reverse(result.begin(), result.end());
    return result;
}

// Uses the successor links rather than next, so sorted order can be checked apart from iteration
// order.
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
